#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace korivane::minisign {

// A minisign public key: the signer's key id and the Ed25519 key.
struct PublicKey {
    std::array<std::uint8_t, 8> key_id {};
    std::array<std::uint8_t, 32> key {};

    // The id as minisign prints it ("99E47BCB880A5CB0"): the bytes read as a little-endian number, in
    // hexadecimal without leading zeros.
    std::string id_text() const;
};

// Reads a public-key file: an optional "untrusted comment:" line, then the Base64 key line.
Result<PublicKey> parse_public_key_file(std::string_view text);

// The key as configurations carry it: the whole public-key file, Base64-encoded on one line.
Result<PublicKey> decode_public_key_config(std::string_view base64_of_key_file);

// Checks a minisign signature file (its text, as minisign -S writes it) over `data`: the key id must
// be the key's, the signature over the data must verify (the prehashed "ED" form over BLAKE2b-512
// of the data, or the legacy "Ed" form over the data itself), and the global signature must verify
// over the signature and the trusted comment, so that an edited comment is refused as well.
Result<void> verify(PublicKey const& key, std::string_view signature_file, std::string_view data);

} // namespace korivane::minisign
