/*
 * Reads minisign public keys and signature files and checks data against them with libsodium. Both
 * kinds of file are cut into lines, Base64-decoded, checked for their exact length and only then
 * copied into fixed-size arrays. verify starts the library, parses the signature file, compares
 * key ids, checks the signature over the data and last the one over the trusted comment. The first
 * step that fails ends the check with its own error.
 */
#include "util/minisign.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <sodium.h>

#include "util/base64.h"

namespace korivane::minisign {
namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment:";
// The space belongs to the prefix here, because what follows it is the signed comment and must
// match byte for byte.
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
constexpr std::size_t ALGORITHM_BYTES = 2;
constexpr std::size_t KEY_LINE_BYTES = ALGORITHM_BYTES + 8 + crypto_sign_PUBLICKEYBYTES;
// Algorithm, key id and signature: 2 + 8 + 64 = 74 bytes once decoded. A key line has 2 + 8 + 32 =
// 42.
constexpr std::size_t SIGNATURE_LINE_BYTES = ALGORITHM_BYTES + 8 + crypto_sign_BYTES;

enum class Algorithm { prehashed, legacy };

struct SignatureFile {
    Algorithm algorithm = Algorithm::prehashed;
    std::array<std::uint8_t, 8> key_id {};
    std::array<std::uint8_t, crypto_sign_BYTES> signature {};
    std::string trusted_comment;
    std::array<std::uint8_t, crypto_sign_BYTES> global_signature {};
};

bool sodium_ready()
{
    // The static runs sodium_init once, even when several threads arrive together. It returns 1 if
    // the library was already started, so only a negative result is a failure.
    static bool const ready = sodium_init() >= 0;
    return ready;
}

// The lines of a file, without their line ends (LF or CRLF); a final line end adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text)
{
    // The views point into the caller's text, which must outlive them. "a\r\n\nb\n" gives "a", ""
    // and "b": blank lines inside the text are kept.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto const end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Does no bounds check: the caller must already know that `from` holds at least offset + N bytes.
template<std::size_t N>
void copy_into(std::array<std::uint8_t, N>& into, std::vector<std::uint8_t> const& from, std::size_t offset)
{
    std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(offset), N, into.begin());
}

Result<SignatureFile> parse_signature_file(std::string_view text)
{
    auto const lines = lines_of(text);
    // The count is tested first, so the indexing below stays in range. Lines after the fourth are
    // ignored.
    if (lines.size() < 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX))
        return fail("the signature is not a minisign signature file");
    auto const line = base64_decode(lines[1]);
    // The exact length makes the comparison and the copies at fixed offsets below valid.
    if (!line || line->size() != SIGNATURE_LINE_BYTES)
        return fail("the signature line of the minisign signature is damaged");
    SignatureFile file;
    if (std::memcmp(line->data(), "ED", ALGORITHM_BYTES) == 0)
        file.algorithm = Algorithm::prehashed;
    else if (std::memcmp(line->data(), "Ed", ALGORITHM_BYTES) == 0)
        file.algorithm = Algorithm::legacy;
    else
        return fail("the minisign signature uses an algorithm other than Ed25519");
    copy_into(file.key_id, *line, ALGORITHM_BYTES);
    // The signature starts at offset 10, after the algorithm and the key id, and fills the rest of
    // the line.
    copy_into(file.signature, *line, ALGORITHM_BYTES + file.key_id.size());
    file.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
    auto const global = base64_decode(lines[3]);
    if (!global || global->size() != crypto_sign_BYTES)
        return fail("the trusted comment's signature in the minisign signature is damaged");
    copy_into(file.global_signature, *global, 0);
    return file;
}

bool verifies(std::span<std::uint8_t const> signature, std::span<std::uint8_t const> message,
              PublicKey const& key)
{
    // libsodium takes no length for the signature and reads crypto_sign_BYTES from it, so callers
    // must pass a span of that size.
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.key.data()) == 0;
}

std::span<std::uint8_t const> bytes_of(std::string_view text)
{
    return { reinterpret_cast<std::uint8_t const*>(text.data()), text.size() };
}

} // namespace

std::string PublicKey::id_text() const
{
    std::uint64_t id = 0;
    // Going from the last byte to the first makes the last one the most significant: bytes B0 5C
    // followed by six zeros give 5CB0.
    for (auto it = key_id.rbegin(); it != key_id.rend(); ++it)
        id = (id << 8) | *it;
    return fmt::format("{:X}", id);
}

Result<PublicKey> parse_public_key_file(std::string_view text)
{
    auto lines = lines_of(text);
    // Blank lines go before the count, so extra line ends do not get a key file refused. The
    // comment line may be absent.
    std::erase_if(lines, [](std::string_view line) { return line.empty(); });
    if (!lines.empty() && lines.front().starts_with(UNTRUSTED_PREFIX))
        lines.erase(lines.begin());
    if (lines.size() != 1)
        return fail("the minisign public key file must hold one key line after its comment");
    auto const line = base64_decode(lines.front());
    // A key line carries "Ed" even when its signatures are prehashed; only the signature line
    // tells the two forms apart.
    if (!line || line->size() != KEY_LINE_BYTES || std::memcmp(line->data(), "Ed", ALGORITHM_BYTES) != 0)
        return fail("the minisign public key line is not an Ed25519 key");
    PublicKey key;
    copy_into(key.key_id, *line, ALGORITHM_BYTES);
    copy_into(key.key, *line, ALGORITHM_BYTES + key.key_id.size());
    return key;
}

Result<PublicKey> decode_public_key_config(std::string_view base64_of_key_file)
{
    auto const file = base64_decode(base64_of_key_file);
    if (!file)
        return fail("the configured update key is not Base64 of a minisign public key file");
    // The view borrows the decoded bytes, which live until the parse returns; the resulting key
    // holds copies of its own.
    return parse_public_key_file(std::string_view(reinterpret_cast<char const*>(file->data()), file->size()));
}

Result<void> verify(PublicKey const& key, std::string_view signature_file, std::string_view data)
{
    if (!sodium_ready())
        return fail("the signature cannot be checked: libsodium failed to start");
    auto const file = TRY(parse_signature_file(signature_file));
    // A matching id proves nothing by itself, it only says which key the file names; the signature
    // checks below decide. `signer` exists just to format the id, and its empty key is not used
    // for checking.
    if (file.key_id != key.key_id) {
        PublicKey signer;
        signer.key_id = file.key_id;
        return fail("the signature was made with another key ({}, expected {})", signer.id_text(),
                    key.id_text());
    }

    bool data_verified = false;
    if (file.algorithm == Algorithm::prehashed) {
        // The digest length is part of what BLAKE2b computes, so it must stay at the full 64
        // bytes: a shorter digest is a different hash, not a prefix of this one.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest {};
        auto const bytes = bytes_of(data);
        crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
        data_verified = verifies(file.signature, digest, key);
    } else {
        data_verified = verifies(file.signature, bytes_of(data), key);
    }
    if (!data_verified)
        return fail("the signature does not match the file");

    // The trusted comment is signed together with the signature, so neither can be swapped alone.
    std::vector<std::uint8_t> global_message(file.signature.begin(), file.signature.end());
    // The comment follows the 64 raw signature bytes directly, without a separator, so a 20-byte
    // comment makes a message of 84 bytes.
    auto const comment = bytes_of(file.trusted_comment);
    global_message.insert(global_message.end(), comment.begin(), comment.end());
    if (!verifies(file.global_signature, global_message, key))
        return fail("the signature's trusted comment has been altered");
    return {};
}

} // namespace korivane::minisign
