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
        env->remove(name);

        EXPECT_EQ(env->lookup(name).state, EnvState::absent) << implementation.label;
        EXPECT_EQ(env->get(name), std::nullopt) << implementation.label;

        ASSERT_TRUE(env->set(name, ""));
        EXPECT_EQ(env->lookup(name).state, EnvState::present) << implementation.label;
        EXPECT_EQ(env->get(name), "") << implementation.label;

        ASSERT_TRUE(env->set(name, "h\xC3\xA9 = 1"));
        EXPECT_EQ(env->get(name), "h\xC3\xA9 = 1") << implementation.label;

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
            EXPECT_EQ(env->lookup(c.name).state, EnvState::absent) << implementation.label;
        }
    }
}

TEST(Env, LinuxEnvironmentIsSafeFromManyThreads)
{
    LinuxEnv env;
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 300;
    std::vector<int> mismatches(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            std::string const name = fmt::format("KORIVANE_TEST_THREAD_{}", t);
            for (int round = 0; round < ROUNDS; ++round) {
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
