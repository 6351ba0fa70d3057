/*
 * Checks signature verification and public key parsing in minisign against keys and signatures
 * that the installed minisign tool makes while the tests run. The fixture puts a key pair and a
 * data file into a temporary directory; its tests sign that file with the tool and hand the
 * signature text to minisign::verify together with the same bytes from memory. The MinisignKey
 * tests at the end need no tool, so they run even where the fixture skips.
 */
#include <gtest/gtest.h>

#include "support/minisign_tool.h"
#include "support/temp_dir.h"
#include "util/base64.h"
#include "util/minisign.h"

namespace korivane {
namespace {

// Signatures made by the real minisign program, checked here without it.
class MinisignVerify : public ::testing::Test {
protected:
    // Skips where the tool is missing. A failed assertion here also keeps the test body from
    // running, so the bodies can rely on m_pair and m_key.
    void SetUp() override
    {
        if (!test::minisign_available())
            GTEST_SKIP() << "minisign is not installed";
        auto made = test::make_minisign_key(m_dir.path(), "release");
        ASSERT_TRUE(made);
        m_pair = *made;
        // The key takes the way a configured key takes, whole key file to Base64 and back, so the
        // fixture tests depend on decode_public_key_config as well.
        auto key = minisign::decode_public_key_config(base64_encode(m_pair.public_text()));
        ASSERT_TRUE(key) << key.error().render();
        m_key = *key;
        // The tool signs the file on disk while verify gets m_data, so both must hold the same
        // bytes.
        test::write_file(m_file, m_data);
    }

    test::TempDir m_dir;
    test::MinisignKeyPair m_pair;
    minisign::PublicKey m_key;
    // Built from m_dir, so it has to be declared after it.
    std::filesystem::path m_file = m_dir / "package.bin";
    // The length is given because the text contains a zero byte, where a plain C string would end:
    // 1 + 17 + 4 = 22 bytes. The literal is split after \x7f because the E that follows is a hex
    // digit and would join the escape.
    std::string m_data = std::string("\x7f"
                                     "ELF package bytes\0\n\r\n",
                                     22);
};

TEST_F(MinisignVerify, TheConfiguredFormIsTheWholeKeyFileInBase64)
{
    auto const configured = base64_encode(m_pair.public_text());
    // 152 characters are 38 groups of four, which stand for 112 to 114 bytes of key file.
    EXPECT_EQ(configured.size(), 152u);
    EXPECT_EQ(m_key.id_text(), m_pair.id);
    // The key file alone reads the same.
    auto const from_file = minisign::parse_public_key_file(m_pair.public_text());
    ASSERT_TRUE(from_file);
    EXPECT_EQ(from_file->key, m_key.key);
}

TEST_F(MinisignVerify, AcceptsPrehashedAndLegacySignatures)
{
    for (bool legacy : { false, true }) {
        auto const signature = test::minisign_sign(m_pair, m_file, { .legacy = legacy });
        ASSERT_FALSE(signature.empty());
        auto const verified = minisign::verify(m_key, signature, m_data);
        // The message after << is evaluated only when the check fails, so error() is read only
        // when there is an error.
        EXPECT_TRUE(verified) << (legacy ? "legacy: " : "prehashed: ") << verified.error().render();
        // Line ends written on another system do not matter.
        std::string crlf;
        for (char c : signature)
            crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        EXPECT_TRUE(minisign::verify(m_key, crlf, m_data)) << legacy;
    }
}

TEST_F(MinisignVerify, RefusesAnythingAltered)
{
    auto const signature = test::minisign_sign(m_pair, m_file, { .trusted_comment = "release 0.8.0" });
    ASSERT_FALSE(signature.empty());
    auto const comment_at = signature.find("release 0.8.0");
    ASSERT_NE(comment_at, std::string::npos);

    auto edited_comment = signature;
    // Both texts are 13 characters long, so the rest of the signature file keeps its place and
    // only the comment differs.
    edited_comment.replace(comment_at, 13, "release 9.9.9");
    auto flipped_data = m_data;
    // Index 5 is the "p" of "package"; flipping its lowest bit makes it "q" and leaves the length
    // alone.
    flipped_data[5] ^= 0x01;
    auto const other = test::make_minisign_key(m_dir.path(), "other");
    ASSERT_TRUE(other);
    // The same file signed with a second key, so the data is right and the key is what differs.
    auto const other_signature = test::minisign_sign(*other, m_file);

    struct Case {
        char const* name;
        std::string signature;
        std::string data;
        std::string expected;
    };
    // Each case expects its own part of the error text, so a refusal for the wrong reason fails
    // too. In the last case "RWQ=" holds just two bytes while the final line holds a full 64,
    // which leaves the signature line as the one to be named.
    for (auto const& c : std::vector<Case> {
             { "flipped byte", signature, flipped_data, "does not match the file" },
             { "edited trusted comment", edited_comment, m_data, "trusted comment has been altered" },
             { "another key", other_signature, m_data,
               "another key (" + other->id + ", expected " + m_pair.id },
             { "empty", "", m_data, "not a minisign signature file" },
             { "truncated", signature.substr(0, signature.find("trusted comment")), m_data,
               "not a minisign signature file" },
             { "damaged signature line",
               "untrusted comment: x\nRWQ=\ntrusted comment: y\n" + base64_encode(std::string(64, 'g')) +
                   "\n",
               m_data, "signature line" },
         }) {
        auto const verified = minisign::verify(m_key, c.signature, c.data);
        ASSERT_FALSE(verified) << c.name;
        EXPECT_NE(verified.error().render().find(c.expected), std::string::npos)
            << c.name << ": " << verified.error().render();
    }
}

// The id is stored with its lowest byte first and printed as one upper-case hex number without
// leading zeros: the bytes F0 ... 7D 02 read backwards give 027D...F0, printed as "27D...F0", and
// 01 followed by zeros gives "1".
TEST(MinisignKey, PrintsItsIdAsMinisignDoes)
{
    struct Case {
        std::array<std::uint8_t, 8> id;
        char const* text;
    };
    for (auto const& c :
         std::vector<Case> { { { 0xB0, 0x5C, 0x0A, 0x88, 0xCB, 0x7B, 0xE4, 0x99 }, "99E47BCB880A5CB0" },
                             { { 0xF0, 0x97, 0x14, 0xAC, 0x66, 0xE8, 0x7D, 0x02 }, "27DE866AC1497F0" },
                             { { 0x01, 0, 0, 0, 0, 0, 0, 0 }, "1" } }) {
        minisign::PublicKey key;
        key.key_id = c.id;
        EXPECT_EQ(key.id_text(), c.text);
    }
}

// The inputs get further one by one: nothing at all, text that is not Base64, a comment without a
// key line, and a key line that is too short.
TEST(MinisignKey, RefusesWhatIsNotAnEd25519Key)
{
    for (std::string_view configured : { "", "not base64!",
                                         // "untrusted comment: x\n" and nothing else
                                         "dW50cnVzdGVkIGNvbW1lbnQ6IHgK",
                                         // a key line of the wrong length: "untrusted comment: x\nRWQ=\n"
                                         "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldRPQo=" })
        EXPECT_FALSE(minisign::decode_public_key_config(configured)) << configured;
}

} // namespace
} // namespace korivane
