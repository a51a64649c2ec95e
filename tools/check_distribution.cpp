// Build step: the program's compiled-in distribution record must parse and
// pass the updater's URL policy, or the build fails here.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "build_info.h"
#include "updater/feed.h"

// Checks the record's shape, then its URLs, then the manifest path, each step relying on the one
// before; the first failure goes to stderr and exits with 1.
int main() {
    // With exceptions off, malformed JSON gives a discarded value, which is_object() rejects
    // below.
    auto record = nlohmann::json::parse(zelmapp::build_info::DISTRIBUTION_JSON, nullptr, false);
    // The object test must come first, since indexing an array by key throws; a missing key
    // becomes null here and fails is_string().
    if (!record.is_object() || !record["manifest_url"].is_string() || !record["allowed_update_hosts"].is_string() ||
        !record["release_page"].is_string()) {
        std::fprintf(stderr, "data/distribution.json: needs the texts manifest_url, allowed_update_hosts and release_page\n");
        return 1;
    }
    auto feed = zelmapp::updater::Feed::from_record(record["manifest_url"].get<std::string>(),
                                                    record["allowed_update_hosts"].get<std::string>(),
                                                    record["release_page"].get<std::string>());
    if (!feed) {
        std::fprintf(stderr, "%s\n", feed.error().message.c_str());
        return 1;
    }
    // The match is exact: "/beta/latest.json" fails even if from_record accepted its URL.
    if (feed->manifest_url.path != "/stable/latest.json") {
        std::fprintf(stderr, "data/distribution.json: the manifest path must be /stable/latest.json\n");
        return 1;
    }
    return 0;
}
