#include "updater/feed.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "build_info.h"

namespace zelmapp::updater {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool valid_scheme(std::string_view s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

bool valid_host(std::string_view h) {
    if (h.empty()) return false;
    return std::all_of(h.begin(), h.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_'; });
}

[[noreturn]] void stop(const std::string& message) {
    std::fprintf(stderr, "%s (the distribution record is validated when ZelmApp is built, so this build is broken)\n",
                 message.c_str());
    std::abort();
}

}  // namespace

std::string Url::to_string() const {
    std::string out = scheme + "://";
    if (!userinfo.empty()) out += userinfo + "@";
    out += host;
    if (port) out += ":" + std::to_string(*port);
    out += path;
    if (!query.empty()) out += "?" + query;
    if (!fragment.empty()) out += "#" + fragment;
    return out;
}

Result<Url> parse_url(std::string_view text) {
    Url url;
    auto colon = text.find("://");
    if (colon == std::string_view::npos) return fail("url", "relative URL without a base");
    if (!valid_scheme(text.substr(0, colon))) return fail("url", "invalid scheme");
    url.scheme = lower(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 3);
    if (std::any_of(rest.begin(), rest.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; }))
        return fail("url", "invalid character in URL");

    auto hash = rest.find('#');
    if (hash != std::string_view::npos) {
        url.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    auto qmark = rest.find('?');
    if (qmark != std::string_view::npos) {
        url.query = std::string(rest.substr(qmark + 1));
        rest = rest.substr(0, qmark);
    }
    auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));

    auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
        url.userinfo = std::string(authority.substr(0, at));
        authority = authority.substr(at + 1);
    }
    auto port_colon = authority.rfind(':');
    if (port_colon != std::string_view::npos) {
        std::string_view port_text = authority.substr(port_colon + 1);
        authority = authority.substr(0, port_colon);
        if (!port_text.empty()) {
            if (port_text.size() > 5 || !std::all_of(port_text.begin(), port_text.end(), ::isdigit))
                return fail("url", "invalid port number");
            unsigned long p = std::strtoul(std::string(port_text).c_str(), nullptr, 10);
            if (p > 65535) return fail("url", "invalid port number");
            url.port = static_cast<uint16_t>(p);
        }
    }
    if (authority.empty()) return fail("url", "empty host");
    if (!valid_host(authority)) return fail("url", "invalid domain character");
    url.host = lower(authority);
    return url;
}

Status check_url_policy(const Url& url, const std::vector<std::string>& allowed_hosts, bool allow_http) {
    bool scheme_ok = url.scheme == "https" || (allow_http && url.scheme == "http");
    if (!scheme_ok) return fail("policy", "the URL is not https");
    if (!url.userinfo.empty()) return fail("policy", "the URL carries userinfo");
    std::string host = lower(url.host);
    if (std::find(allowed_hosts.begin(), allowed_hosts.end(), host) == allowed_hosts.end())
        return fail("policy", "the host is not on the updater's allow-list");
    return {};
}

std::vector<std::string> split_host_list(std::string_view text) {
    std::vector<std::string> hosts;
    while (true) {
        auto comma = text.find(',');
        std::string_view piece = trim(text.substr(0, comma));
        if (!piece.empty()) hosts.push_back(lower(piece));
        if (comma == std::string_view::npos) break;
        text = text.substr(comma + 1);
    }
    return hosts;
}

Result<Feed> Feed::from_record(std::string_view manifest_url, std::string_view host_text, std::string_view release_page) {
    auto manifest = parse_url(manifest_url);
    if (!manifest)
        return fail("feed", "distribution.json: the compiled-in manifest URL does not parse: " + manifest.error().message);
    auto hosts = split_host_list(host_text);
    if (auto policy = check_url_policy(*manifest, hosts, false); !policy)
        return fail("feed", "distribution.json: the compiled-in manifest URL is refused by the policy: " +
                                policy.error().message);
    auto page = parse_url(release_page);
    if (!page) return fail("feed", "distribution.json: the compiled-in release page does not parse: " + page.error().message);
    Feed feed;
    feed.manifest_url = std::move(*manifest);
    feed.release_page = std::move(*page);
    feed.allowed_hosts = std::make_shared<const std::vector<std::string>>(std::move(hosts));
    return feed;
}

Feed Feed::production() {
    nlohmann::json record = nlohmann::json::parse(build_info::DISTRIBUTION_JSON, nullptr, false);
    if (!record.is_object() || !record["manifest_url"].is_string() || !record["allowed_update_hosts"].is_string() ||
        !record["release_page"].is_string())
        stop("distribution.json: the compiled-in record does not parse");
    auto feed = from_record(record["manifest_url"].get<std::string>(), record["allowed_update_hosts"].get<std::string>(),
                            record["release_page"].get<std::string>());
    if (!feed) stop(feed.error().message);
    return std::move(*feed);
}

}  // namespace zelmapp::updater
