// A root context for unit tests that run scripts: made at the start of the test and destroyed at
// its end, when every value record it made must have been released again.
#pragma once

#include <gtest/gtest.h>

#include "interp/context.h"
#include "lib/library_groups.h"
#include "value/script_context.h"
#include "value/value.h"

class RootContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        before_ = LiveValueRecords();
        context = CreateRootContext();
    }
    void TearDown() override {
        DestroyContext(context);
        context = nullptr;
        ValueRecordCounts after = LiveValueRecords();
        EXPECT_EQ(after.references, before_.references);
        EXPECT_EQ(after.blocks, before_.blocks);
    }

    ScriptContext* context = nullptr;

private:
    ValueRecordCounts before_{};
};
