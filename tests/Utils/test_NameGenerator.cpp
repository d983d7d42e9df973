/*
 * Checks generated names, which join a prefix to a running count, and the helpers that shorten a
 * source path and report an error. The counts are shared by the whole process, so each test uses
 * prefixes of its own. The error test captures stderr around a throw and compares the printed line
 * with the exception's text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "Utils/NameGenerator.h"

using namespace Veltra3;

TEST(NameGenerator, CountsPerPrefixFromZero) {
    EXPECT_EQ(NameGenerator::generate("TestPrefixA"), "TestPrefixA_0");
    EXPECT_EQ(NameGenerator::generate("TestPrefixB"), "TestPrefixB_0");
    EXPECT_EQ(NameGenerator::generate("TestPrefixA"), "TestPrefixA_1");
}

TEST(NameGenerator, UniqueAndGapFreeUnderThreads) {
    constexpr int threads = 8, per_thread = 500;
    std::vector<std::vector<std::string>> names(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            // Each thread appends only to its own vector, so generate() is the one thing they
            // share.
            for (int i = 0; i < per_thread; ++i) names[t].push_back(NameGenerator::generate("Concurrent"));
        });
    for (auto& th : pool) th.join();
    std::set<std::string> all;
    for (const auto& v : names) all.insert(v.begin(), v.end());
    ASSERT_EQ(all.size(), size_t{threads * per_thread});
    for (int i = 0; i < threads * per_thread; ++i) EXPECT_TRUE(all.count("Concurrent_" + std::to_string(i))) << i;
}

TEST(NameGenerator, FileBasename) {
    EXPECT_EQ(file_basename("src/a/name.ext"), "name.ext");
    EXPECT_EQ(file_basename("a\\name.ext"), "name.ext");
    // A forward slash takes precedence; backslashes split only a path without one.
    EXPECT_EQ(file_basename("x/y\\z.ext"), "y\\z.ext");
    EXPECT_EQ(file_basename("plain.ext"), "plain.ext");
}

namespace {
// Must stay directly above failing_site(), whose line it computes.
constexpr int failing_site_line = __LINE__ + 1;
void failing_site() { VELTRA_THROW("something failed"); }
}  // namespace

TEST(NameGenerator, ErrorLineNamesFileLineAndFunction) {
    veltra_test::CaptureStderr capture;
    try {
        failing_site();
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "something failed");
    }
    EXPECT_EQ(capture.text(), "test_NameGenerator.cpp " + std::to_string(failing_site_line) + " failing_site something failed\n");
}
