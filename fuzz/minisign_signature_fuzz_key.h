// The keys the signature target checks against, written by make_seeds.py together
// with the signature seeds. The signing key's secret half was thrown away after it
// signed the seeds. The impostor key carries the signing key's id with another
// Ed25519 key, so only the signature check itself can tell it apart.
#pragma once

#include <array>
#include <string_view>

namespace velmora::fuzz {

constexpr std::string_view kSignaturePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQ0Y1Mjk4Q0Q2RTFEMUFFClJXU3UwZUhXakNu"
    "MURGWmJVWVhtbVJJT3pNRTNWN29EUFhmZkZ4cnAvL1J3QncreXl0NHJkbTdNCg==";

constexpr std::string_view kImpostorPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkKUldTdTBlSFdqQ24xREd5VndnVzQ0MG5OazJU"
    "WWlCYzlab0E1TGVTb1RGeWZlSmZUVGZDT25oZ1oK";

// Every trusted comment that the signing key signed (UTF-8).
constexpr std::array<std::string_view, 2> kSignedComments = {
    "timestamp:1700000000\tfile:package", "timestamp:1700000000\tfile:velmora-été.tar.gz"};

}  // namespace velmora::fuzz
