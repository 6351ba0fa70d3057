/*
 * Covers reading, merging and rewriting .env files and moving plain API keys from them into the
 * vault. The first tests fix how text splits into lines and how a line becomes a key and a value;
 * the later ones run the file operations on real files in a temporary directory, with a fake
 * environment and a fake secret store. Reading and rewriting recognise keys by different rules:
 * reading trims blanks on both sides of a key, while rewriting needs the equals sign directly
 * after it. Failure cases compare the file's bytes before and after to show that it was left
 * alone.
 */
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "credvault/vault.h"
#include "platform/fake/fake_env.h"
#include "platform/fake/fake_secret_store.h"
#include "settings/env_file.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"
#include "util/log_capture.h"

namespace korivane {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;
using Lines = std::vector<std::string_view>;

unsigned permissions_of(fs::path const& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Masks off the file type bits that st_mode also carries, leaving the permission bits to
    // compare with an octal value.
    return info.st_mode & 0777;
}

TEST(EnvFileLines, SplitAtLineFeedsWithCarriageReturnsBelongingToTheEnding)
{
    struct Case {
        std::string_view text;
        Lines lines;
    };
    // A line feed ends a line and doesn't start another, so "A=1\n" gives one line and "\n" gives
    // one empty line. At most one carriage return goes with the line feed: "A=1\r\r\n" keeps the
    // first, and a final "A=1\r" keeps its own because no line feed follows.
    for (auto const& c : std::vector<Case> {
             { "", {} },
             { "A=1", { "A=1" } },
             { "A=1\n", { "A=1" } },
             { "A=1\r\nB=2\r\n", { "A=1", "B=2" } },
             { "A=1\n\n#c\n", { "A=1", "", "#c" } },
             { "A=1\r", { "A=1\r" } },
             { "A=1\r\r\n", { "A=1\r" } },
             { "\n", { "" } },
         })
        EXPECT_EQ(split_env_lines(c.text), c.lines) << testing::PrintToString(std::string(c.text));
}

TEST(EnvFileLines, ReadEntriesWithTrimmedKeysAndLiteralValues)
{
    struct Case {
        std::string_view line;
        std::optional<EnvEntry> entry;
    };
    // The line is cut at its first equals sign, so the URL row keeps its "?a=b". Keys lose the
    // white space around them, including the ideographic and no-break spaces, but not inside:
    // "export KEY" remains one key. Values are taken literally, with their blanks, quotes and any
    // "#". A line with no equals sign or with a blank key gives no entry.
    for (auto const& c : std::vector<Case> {
             { "API_PROVIDER=anthropic", EnvEntry { "API_PROVIDER", "anthropic" } },
             { "  \tTTS_VOICE = en-GB ", EnvEntry { "TTS_VOICE", " en-GB " } },
             { "\u3000\u00a0KEY=v", EnvEntry { "KEY", "v" } },
             { "URL=https://x/?a=b", EnvEntry { "URL", "https://x/?a=b" } },
             { "QUOTED=\"v\"", EnvEntry { "QUOTED", "\"v\"" } },
             { "COLOR=#FF6B35 # orange", EnvEntry { "COLOR", "#FF6B35 # orange" } },
             { "export KEY=v", EnvEntry { "export KEY", "v" } },
             { "EMPTY=", EnvEntry { "EMPTY", "" } },
             // A byte-order mark is not white space: it stays part of the first key.
             { "\xEF\xBB\xBFKEY=v", EnvEntry { "\xEF\xBB\xBFKEY", "v" } },
             { "# KEY=v", std::nullopt },
             { "   #GEMINI_API_KEY=secret", std::nullopt },
             { "", std::nullopt },
             { "  \t ", std::nullopt },
             { "NO_EQUALS_SIGN", std::nullopt },
             { "=value", std::nullopt },
             { "  =value", std::nullopt },
         })
        EXPECT_EQ(parse_env_line(c.line), c.entry) << c.line;
}

TEST(EnvFileMerge, SetsOnlyUnsetKeysSoTheEnvironmentAndTheFirstLineWin)
{
    test::TempDir dir;
    // Mixes carriage returns, blanks, a repeated key, a commented key, a junk line and a last line
    // without a line feed, so one merge meets them together.
    write_file(dir / ".env", "# settings\r\n"
                             "API_PROVIDER=gemini\r\n"
                             "  GEMINI_MODEL = gemini-x \r\n"
                             "API_PROVIDER=anthropic\r\n"
                             "TTS_VOICE=from-file\r\n"
                             "EMPTY_IN_ENV=from-file\r\n"
                             "   # OPENAI_API_KEY=commented\r\n"
                             "junk line\r\n"
                             "LAST=no line feed");
    // EMPTY_IN_ENV is set but empty. That counts as set, so the file must not fill it in.
    FakeEnv env({ { "TTS_VOICE", "from-env" }, { "EMPTY_IN_ENV", "" } });

    merge_env_file(dir / ".env", env);

    // The first line sets the key, and the second then finds it set and is skipped, by the same
    // rule that protects the environment.
    EXPECT_EQ(env.get("API_PROVIDER"), "gemini");
    // The blanks around the value survive, but the carriage return is gone because it belongs to
    // the line ending.
    EXPECT_EQ(env.get("GEMINI_MODEL"), " gemini-x ");
    EXPECT_EQ(env.get("TTS_VOICE"), "from-env");
    EXPECT_EQ(env.get("EMPTY_IN_ENV"), "");
    EXPECT_EQ(env.get("OPENAI_API_KEY"), std::nullopt);
    EXPECT_EQ(env.get("LAST"), "no line feed");
}

TEST(EnvFileMerge, SkipsAMissingOrNonUtf8File)
{
    test::TempDir dir;
    FakeEnv env;
    // The file doesn't exist yet at this point; merging must simply return.
    merge_env_file(dir / ".env", env);
    // The bad byte is on the second line, yet A from the valid first line must not be set either:
    // the file is taken whole or not at all.
    write_file(dir / ".env", "A=1\nB=\xff\n");
    merge_env_file(dir / ".env", env);
    EXPECT_EQ(env.get("A"), std::nullopt);
}

TEST(EnvFileRewrite, ReplacesTheFirstUncommentedLineOfEachKeyOrAppends)
{
    struct Case {
        std::string_view before;
        std::vector<EnvPair> pairs;
        std::string_view after;
    };
    // The result always has plain line feeds and ends with one, whatever the input had. Replaced
    // keys stay where they are and lose their indentation; missing keys are appended in the order
    // of the pairs. In the row with C, B and A, B is changed in place, then C and A follow at the
    // end. A repeated key is replaced only at its first line, the one that wins when the file is
    // merged.
    for (auto const& c : std::vector<Case> {
             { "", { { "A", "1" } }, "A=1\n" },
             { "A=0\r\nB=2", { { "A", "1" } }, "A=1\nB=2\n" },
             { " \tA=0\n", { { "A", "1" } }, "A=1\n" },
             { "A= 0  \n", { { "A", "1" } }, "A=1\n" },
             // Not recognised: a blank before "=", a comment, a longer key.
             { "A =0\n# A=0\n  #A=0\nAB=0\n", { { "A", "1" } }, "A =0\n# A=0\n  #A=0\nAB=0\nA=1\n" },
             { "A=0\nA=5\n", { { "A", "1" } }, "A=1\nA=5\n" },
             { "# top\n\nB=2\n", { { "C", "3" }, { "B", "" }, { "A", "1" } }, "# top\n\nB=\nC=3\nA=1\n" },
             { "A=0\r", { { "B", "1" } }, "A=0\r\nB=1\n" },
         })
        EXPECT_EQ(rewrite_env_text(c.before, c.pairs), c.after)
            << testing::PrintToString(std::string(c.before));
}

TEST(EnvFileRewrite, SwapsTheFileInThroughAPrivateTemporaryFile)
{
    test::TempDir dir;
    write_file(dir / ".env", "# mine\nAPI_PROVIDER=managed\n");
    // Opens the old file to everyone, so that 0600 below can't be left over from its former mode.
    fs::permissions(dir / ".env", fs::perms::all);
    std::vector<EnvPair> const pairs = { { "API_PROVIDER", "anthropic" }, { "ANTHROPIC_API_KEY", "sk-x" } };

    ASSERT_TRUE(rewrite_env_file(dir / ".env", pairs).has_value());
    // The comment survives, the known key is replaced in its place and the new one goes to the
    // end.
    EXPECT_EQ(read_file(dir / ".env"), "# mine\nAPI_PROVIDER=anthropic\nANTHROPIC_API_KEY=sk-x\n");
    EXPECT_EQ(permissions_of(dir / ".env"), 0600u);
    // A leftover temporary file would hold the same keys as the real one.
    EXPECT_FALSE(fs::exists(dir / ".env.tmp"));
}

TEST(EnvFileRewrite, FailsWithoutTouchingTheFile)
{
    struct Case {
        std::string name;
        std::string_view before;
        std::vector<EnvPair> pairs;
        std::string error;
    };
    // A value with a line break would spill onto a line of its own and be read back as a second
    // setting, as the first row would do with SUPABASE_URL. The NUL row passes an explicit length
    // because a string built from the bare literal would end before the NUL.
    for (auto const& c : std::vector<Case> {
             { "line break",
               "A=0\n",
               { { "A", "1\nSUPABASE_URL=https://evil" } },
               ".env write: the value of A holds a line break or NUL character" },
             { "carriage return",
               "A=0\n",
               { { "A", "1\r" } },
               ".env write: the value of A holds a line break or NUL character" },
             { "NUL",
               "A=0\n",
               { { "A", std::string("1\0", 2) } },
               ".env write: the value of A holds a line break or NUL character" },
             { "not UTF-8", "A=\xff\n", { { "A", "1" } }, ".env read: stream did not contain valid UTF-8" },
         }) {
        test::TempDir dir;
        write_file(dir / ".env", c.before);
        auto const result = rewrite_env_file(dir / ".env", c.pairs);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().render(), c.error) << c.name;
        // Values are checked and the old text is decoded before anything is written, so both the
        // contents and the directory stay as they were.
        EXPECT_EQ(read_file(dir / ".env"), c.before) << c.name;
        EXPECT_FALSE(fs::exists(dir / ".env.tmp")) << c.name;
    }
}

TEST(EnvFileRewrite, ReportsAFailedWriteOfTheTemporaryFile)
{
    test::TempDir dir;
    write_file(dir / ".env", "A=0\n");
    // A directory with the temporary file's name makes opening it for writing fail, whatever
    // rights the test runs with.
    fs::create_directory(dir / ".env.tmp");
    auto const result = rewrite_env_file(dir / ".env", std::vector<EnvPair> { { "A", "1" } });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().render(), ".env write: Is a directory");
    // The real file is replaced only after the temporary one has been written, so its old contents
    // remain.
    EXPECT_EQ(read_file(dir / ".env"), "A=0\n");
}

TEST(EnvKeyMigration, MovesPlainKeysIntoTheVaultAndLeavesTheMarker)
{
    test::TempDir dir;
    // Two keys qualify here. The others stay because they are commented out, empty, already
    // marked, or have a blank before the equals sign. Of the two QWEN_API_KEY lines only the first
    // is moved.
    write_file(dir / ".env", "API_PROVIDER=openai\r\n"
                             "  OPENAI_API_KEY=  sk-open  \r\n"
                             "# GEMINI_API_KEY=commented\r\n"
                             "GEMINI_API_KEY=\r\n"
                             "DEEPSEEK_API_KEY=stored-in-credential-manager\r\n"
                             "ANTHROPIC_API_KEY =spaced-key-is-not-recognised\r\n"
                             "QWEN_API_KEY=sk-qwen\r\n"
                             "QWEN_API_KEY=sk-duplicate\r\n");
    FakeSecretStore store;
    CredentialVault const vault(store, false);
    log::CaptureScope capture;

    migrate_env_keys_to_vault(dir / ".env", vault);

    // The key is trimmed on its way into the vault: "  sk-open  " is stored as "sk-open".
    EXPECT_EQ(store.items, (decltype(store.items) { { "Korivane/OPENAI_API_KEY", "sk-open" },
                                                    { "Korivane/QWEN_API_KEY", "sk-qwen" } }));
    // The moved keys now hold the marker, which tells the config loader to ask the vault. The
    // rewrite also turns the line endings into plain line feeds.
    EXPECT_EQ(read_file(dir / ".env"), "API_PROVIDER=openai\n"
                                       "OPENAI_API_KEY=stored-in-credential-manager\n"
                                       "# GEMINI_API_KEY=commented\n"
                                       "GEMINI_API_KEY=\n"
                                       "DEEPSEEK_API_KEY=stored-in-credential-manager\n"
                                       "ANTHROPIC_API_KEY =spaced-key-is-not-recognised\n"
                                       "QWEN_API_KEY=stored-in-credential-manager\n"
                                       "QWEN_API_KEY=sk-duplicate\n");
    // The log names the variables but must not show their values.
    EXPECT_EQ(capture.texts(), (std::vector<std::string> {
                                   "[credvault] migrated OPENAI_API_KEY from .env to the secret store",
                                   "[credvault] migrated QWEN_API_KEY from .env to the secret store",
                               }));
    EXPECT_EQ(capture.lines().front().target, "korivane_backend_lib");
}

TEST(EnvKeyMigration, LeavesTheFileAloneWhenTheVaultRefusesOrThereIsNothingToMove)
{
    // The first text has a key to move but the store refuses it; the second holds only the marker.
    // Their carriage returns and the missing final line feed would change in a rewrite, so equal
    // text proves that none took place.
    for (auto const* text :
         { "OPENAI_API_KEY=sk-open\r\nA=1", "OPENAI_API_KEY=stored-in-credential-manager\r\n" }) {
        test::TempDir dir;
        write_file(dir / ".env", text);
        FakeSecretStore store;
        store.write_error = "the secret service is not available";
        CredentialVault const vault(store, false);
        migrate_env_keys_to_vault(dir / ".env", vault);
        EXPECT_EQ(read_file(dir / ".env"), text);
    }
}

TEST(EnvKeyMigration, LogsAFailedRewriteAndKeepsTheKeyInBothPlaces)
{
    test::TempDir dir;
    write_file(dir / ".env", "CUSTOM_API_KEY=sk-c\n");
    // Blocks the rewrite after the vault has already accepted the key.
    fs::create_directory(dir / ".env.tmp");
    FakeSecretStore store;
    CredentialVault const vault(store, false);
    log::CaptureScope capture;

    migrate_env_keys_to_vault(dir / ".env", vault);

    // The key goes into the vault before the file is changed. A failure in between leaves two
    // copies; in the opposite order it could leave none.
    EXPECT_EQ(store.items.at("Korivane/CUSTOM_API_KEY"), "sk-c");
    EXPECT_EQ(read_file(dir / ".env"), "CUSTOM_API_KEY=sk-c\n");
    // Migration returns nothing to its caller here, so the warning is where the failure shows.
    EXPECT_TRUE(capture.contains(
        log::Level::warn, "[credvault] .env rewrite after migration failed: .env write: Is a directory"));
}

} // namespace
} // namespace korivane
