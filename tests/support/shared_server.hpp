#pragma once
// A test suite that shares one editor process among its tests: started before the first test,
// stopped after the last. Suite is the deriving fixture, so every suite gets a process of its own.
//
//   class Hardening : public SharedServer<Hardening> { ... };   // server_ in its tests
#include <gtest/gtest.h>

#include <string>

#include "support/server_process.hpp"

namespace stiltwork::testing {

template <class Suite>
class SharedServer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new ServerProcess();
        server_->Start();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // The server still answers and has not died.
    static void ExpectServing(const std::string& what) {
        ASSERT_TRUE(server_->Running()) << what << "\n" << server_->Output();
        auto res = server_->Client()->Get("/api/editor/v1/progress/alive");
        ASSERT_TRUE(res) << what;
        EXPECT_EQ(res->status, 200) << what;
    }
    static inline ServerProcess* server_ = nullptr;
};

}  // namespace stiltwork::testing
