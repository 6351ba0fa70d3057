/*
 * Holds the real and the fake environment port to one contract, then tests what concerns the Linux
 * one alone. The shared tests loop over implementations() and build a fresh port for each,
 * covering absent, empty and non-Unicode values and the entries that must be refused. The Linux
 * tests show that its changes live in an overlay: the process's values show through until the port
 * sets or removes a name, and getenv never sees the difference. Two of them run threads against
 * one shared port, as its readers and writers may do.
 */
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/fake/fake_env.h"
#include "platform/linux/linux_env.h"

using namespace korivane;

namespace {

struct Implementation {
    char const* label;
    // A factory instead of a ready object, so that every test starts with a port no other test has
    // changed.
    std::function<std::unique_ptr<Env>()> make;
};

std::vector<Implementation> implementations()
{
    return {
        { "linux", [] { return std::make_unique<LinuxEnv>(); } },
        { "fake", [] { return std::make_unique<FakeEnv>(); } },
    };
}

} // namespace

TEST(Env, TellsAbsentFromEmptyFromNotUnicode)
{
    for (auto const& implementation : implementations()) {
        auto env = implementation.make();
        std::string const name = fmt::format("KORIVANE_TEST_ENV_{}", implementation.label);
        // The Linux port lets the process's own variables show through, so the name is cleared
        // first in case the test program was started with it set.
        env->remove(name);

        EXPECT_EQ(env->lookup(name).state, EnvState::absent) << implementation.label;
        EXPECT_EQ(env->get(name), std::nullopt) << implementation.label;

        ASSERT_TRUE(env->set(name, ""));
        // Set to nothing is still set: get returns an empty string here, and nullopt is kept for
        // values it cannot give.
        EXPECT_EQ(env->lookup(name).state, EnvState::present) << implementation.label;
        EXPECT_EQ(env->get(name), "") << implementation.label;

        // The bytes C3 A9 are é in UTF-8. The value also holds an equals sign, which is allowed
        // here although a name may not contain one.
        ASSERT_TRUE(env->set(name, "h\xC3\xA9 = 1"));
        EXPECT_EQ(env->get(name), "h\xC3\xA9 = 1") << implementation.label;

        // The byte FF cannot occur in valid UTF-8. lookup still hands over the raw bytes with
        // their state, while get answers nullopt just as for an absent name, so code that must
        // tell the two apart has to use lookup.
        ASSERT_TRUE(env->set(name, "bad \xFF bytes"));
        auto const lookup = env->lookup(name);
        EXPECT_EQ(lookup.state, EnvState::not_unicode) << implementation.label;
        EXPECT_EQ(lookup.value, "bad \xFF bytes") << implementation.label;
        EXPECT_EQ(env->get(name), std::nullopt) << implementation.label;

        env->remove(name);
        EXPECT_EQ(env->lookup(name).state, EnvState::absent) << implementation.label;
    }
}

TEST(Env, RefusesEntriesTheEnvironmentCannotHold)
{
    struct Case {
        std::string name;
        std::string value;
        std::string error;
    };
    for (auto const& implementation : implementations()) {
        auto env = implementation.make();
        // The strings with a NUL are given their length of 3, because building them from the bare
        // literal would stop at the NUL and test "A" or "a" instead. In the message the NUL
        // appears escaped as \x00.
        for (auto const& c : std::vector<Case> {
                 { "", "x", "invalid environment variable name \"\"" },
                 { "A=B", "x", "invalid environment variable name \"A=B\"" },
                 { std::string("A\0B", 3), "x", "invalid environment variable name \"A\\x00B\"" },
                 { "KORIVANE_TEST_NUL", std::string("a\0b", 3),
                   "the value of environment variable KORIVANE_TEST_NUL holds a NUL character" },
             }) {
            auto const set = env->set(c.name, c.value);
            ASSERT_FALSE(set) << implementation.label << " " << c.name;
            EXPECT_EQ(set.error().message(), c.error) << implementation.label;
            // A refused set must leave nothing behind, not even a shortened entry.
            EXPECT_EQ(env->lookup(c.name).state, EnvState::absent) << implementation.label;
        }
    }
}

TEST(Env, LinuxEnvironmentIsSafeFromManyThreads)
{
    LinuxEnv env;
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 300;
    // Each thread counts in a slot of its own, and the slots are read after the joins, so plain
    // integers need no lock.
    std::vector<int> mismatches(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            std::string const name = fmt::format("KORIVANE_TEST_THREAD_{}", t);
            for (int round = 0; round < ROUNDS; ++round) {
                // Thread and round are both in the value, for instance "3-17", so a stale value or
                // one from another thread would be noticed.
                std::string const value = fmt::format("{}-{}", t, round);
                if (!env.set(name, value) || env.get(name) != value)
                    ++mismatches[t];
                (void)env.get("PATH");
            }
            env.remove(name);
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(THREADS, 0));
}

TEST(Env, LinuxChangesStayInThePortAndLeaveTheProcessEnvironmentAlone)
{
    ASSERT_NE(::getenv("PATH"), nullptr);
    std::string const path = ::getenv("PATH");
    std::string const name = "KORIVANE_TEST_PORT_ONLY";
    // The name must start out absent from the process, or finding it absent after the port's set
    // would prove nothing.
    ASSERT_EQ(::getenv(name.c_str()), nullptr);

    LinuxEnv env;
    EXPECT_EQ(env.get("PATH"), path) << "the process's own values show through";

    ASSERT_TRUE(env.set(name, "from the port"));
    ASSERT_TRUE(env.set("PATH", "/port/bin"));
    EXPECT_EQ(env.get(name), "from the port");
    EXPECT_EQ(env.get("PATH"), "/port/bin");
    EXPECT_EQ(::getenv(name.c_str()), nullptr);
    EXPECT_STREQ(::getenv("PATH"), path.c_str());

    // Removing hides the process's value from the port's readers only; setting again brings it back.
    env.remove("PATH");
    env.remove(name);
    // The process still has PATH at this point, so the port has to remember the removal. Merely
    // dropping its own entry would let the old value show through again.
    EXPECT_EQ(env.lookup("PATH").state, EnvState::absent);
    EXPECT_EQ(env.lookup(name).state, EnvState::absent);
    EXPECT_STREQ(::getenv("PATH"), path.c_str());
    ASSERT_TRUE(env.set("PATH", path + ":/again"));
    EXPECT_EQ(env.get("PATH"), path + ":/again");
    EXPECT_STREQ(::getenv("PATH"), path.c_str());
}

// Libraries read the process environment with getenv on their own threads, outside any lock of
// ours; a settings save on another thread must not move the environment under them.
TEST(Env, LinuxWriterNeverDisturbsReadersOfThePortOrOfTheProcess)
{
    LinuxEnv env;
    constexpr int READERS = 6;
    constexpr int WRITES = 2000;
    // Copied before any thread starts, giving the readers a fixed text to compare the process's
    // PATH with.
    std::string const path = ::getenv("PATH");
    std::atomic<bool> writing { true };
    std::vector<int> wrong(READERS, 0);
    std::vector<std::thread> readers;
    for (int r = 0; r < READERS; ++r)
        readers.emplace_back([&, r] {
            while (writing.load()) {
                // Every value the writer leaves is "v-" and a number; a torn read would show.
                auto const value = env.get("KORIVANE_TEST_WRITTEN");
                // An absent value is no error, since the writer removes the name after writes 0,
                // 3, 6 and so on.
                if (value && !value->starts_with("v-"))
                    ++wrong[r];
                char const* raw = ::getenv("PATH");
                if (!raw || raw != path)
                    ++wrong[r];
            }
        });
    for (int write = 0; write < WRITES; ++write) {
        // Fresh names each time, the case that makes glibc grow its environment array.
        ASSERT_TRUE(env.set(fmt::format("KORIVANE_TEST_NEW_{}", write), "x"));
        ASSERT_TRUE(env.set("KORIVANE_TEST_WRITTEN", fmt::format("v-{}", write)));
        if (write % 3 == 0)
            env.remove("KORIVANE_TEST_WRITTEN");
    }
    // Must come before the joins: the readers loop until they see it, so joining first would wait
    // forever.
    writing = false;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(wrong, std::vector<int>(READERS, 0));
    // None of the new names may reach the process, while the port still holds the last one,
    // KORIVANE_TEST_NEW_1999.
    EXPECT_EQ(::getenv("KORIVANE_TEST_NEW_0"), nullptr);
    EXPECT_EQ(env.get(fmt::format("KORIVANE_TEST_NEW_{}", WRITES - 1)), "x");
}
