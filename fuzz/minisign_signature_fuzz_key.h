// The keys the signature target checks against, written by make_seeds.py together
// with the signature seeds. The signing key's secret half was thrown away after it
// signed the seeds. The impostor key carries the signing key's id with another
// Ed25519 key, so only the signature check itself can tell it apart.
#pragma once

#include <array>
#include <string_view>

namespace velmora::fuzz {

constexpr std::string_view kSignaturePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMUZDRTdEQzQ3NjkxNDQ1OApSV1JZUkpGMnhI"
    "M09IOGQ0Qktrak1XNjFmQzN6TW5KUWtyeE15cWtUcytNbUljVGpaYTlxeHp3Kwo=";

constexpr std::string_view kImpostorPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkKUldSWVJKRjJ4SDNPSDY2Y09mdlQ1bXNrUWNN"
    "OGFJWHVuQ3pGa3dVVXI1VWhEZzh3bWFEZG1CTk4K";

// Every trusted comment that the signing key signed (UTF-8).
constexpr std::array<std::string_view, 2> kSignedComments = {
    "timestamp:1700000000\tfile:package", "timestamp:1700000000\tfile:velmora-été.tar.gz"};

}  // namespace velmora::fuzz
