# The libraries the core links, found once for the program's build and for
# the projects its tests build against the core (tests/recognition/outofbox/probe).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
# The settings fingerprint's SHA-256: libcrypto's uses the processor's SHA
# instructions, several times faster than libsodium's portable one on every save.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
