// What the running program saw of settings.json: absent, unreadable, or read
// with how much of it this build understands and a fingerprint of its
// content. Every save compares the file it finds against it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelmapp::settings {

// How much of a parsed file this build understands.
enum class Fidelity : uint8_t {
    Wholly = 0,          // every key has a place in the record
    ExceptTopLevel = 1,  // some top-level keys have no field; nothing unknown below
    ExceptNested = 2,    // some key below the top level has no field
    NotAtAll = 3,        // not a settings record this build can read
};

std::string_view fidelity_name(Fidelity fidelity);

using Fingerprint = std::array<uint8_t, 32>;  // a SHA-256 digest

struct SettingsProvenance {
    enum class Kind : uint8_t { Unreadable, Absent, Read };
    Kind kind = Kind::Unreadable;
    Fidelity fidelity = Fidelity::NotAtAll;  // Read only
    Fingerprint fingerprint{};               // Read only

    static SettingsProvenance unreadable() { return {}; }
    static SettingsProvenance absent() { return {Kind::Absent, Fidelity::NotAtAll, {}}; }
    static SettingsProvenance read(Fidelity fidelity, const Fingerprint& fingerprint) {
        return {Kind::Read, fidelity, fingerprint};
    }
};

// Both absent, or both read with the same fidelity and fingerprint. An
// unreadable provenance matches nothing, itself included.
bool provenances_match(const SettingsProvenance& a, const SettingsProvenance& b);

}  // namespace zelmapp::settings
