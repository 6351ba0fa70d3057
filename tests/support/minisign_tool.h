#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/file_contents.h"
#include "support/run_command.h"

namespace korivane::test {

// The real minisign program: makes key pairs and signs files as a release would. Tests skip when it
// is not installed.
inline bool minisign_available()
{
    return testing::run_command({ "minisign", "-v" }).status == 0;
}

struct MinisignKeyPair {
    std::filesystem::path public_file;
    std::filesystem::path secret_file;
    // The key id as minisign prints it on the public key's comment line.
    std::string id;

    std::string public_text() const { return read_file(public_file); }
};

// An unencrypted key pair ("-W") in the folder, named after `name`; nothing when minisign failed.
inline std::optional<MinisignKeyPair> make_minisign_key(std::filesystem::path const& folder,
                                                        std::string const& name)
{
    MinisignKeyPair pair { folder / (name + ".pub"), folder / (name + ".key"), {} };
    auto const made = testing::run_command(
        { "minisign", "-G", "-W", "-f", "-p", pair.public_file.string(), "-s", pair.secret_file.string() });
    if (made.status != 0)
        return std::nullopt;
    auto const text = pair.public_text();
    auto const prefix = std::string("minisign public key ");
    auto const at = text.find(prefix);
    if (at != std::string::npos) {
        auto const start = at + prefix.size();
        pair.id = text.substr(start, text.find('\n', start) - start);
    }
    return pair;
}

struct MinisignSigning {
    bool legacy = false;                           // "-l": the signature over the file itself
    std::optional<std::string> trusted_comment {}; // "-t"
};

// The text of the signature file minisign writes for the file; empty when it failed.
inline std::string minisign_sign(MinisignKeyPair const& key, std::filesystem::path const& file,
                                 MinisignSigning const& how = {})
{
    auto const signature_file = file.string() + ".minisig";
    std::vector<std::string> arguments { "minisign", "-S",          "-s", key.secret_file.string(),
                                         "-m",       file.string(), "-x", signature_file };
    if (how.legacy)
        arguments.push_back("-l");
    if (how.trusted_comment) {
        arguments.push_back("-t");
        arguments.push_back(*how.trusted_comment);
    }
    if (testing::run_command(arguments).status != 0)
        return {};
    return read_file(signature_file);
}

} // namespace korivane::test
