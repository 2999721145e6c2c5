// Script data in the emulated address space: regions reach exactly the storage their owner holds
// now, wherever it has moved, and let go of it when nothing else holds it; the language group's
// memory functions keep every reference count balanced over a run.
#include "interp/language.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "base/command_words.h"
#include "interp/context.h"
#include "interp/interpret.h"
#include "lib/library_groups.h"
#include "platform/machine.h"
#include "value/script_context.h"
#include "value/value.h"
#include "value/variables.h"

namespace {

// An owner whose storage lies inside a larger host buffer guarded by sentinel bytes on both
// sides, so any access beyond the storage would show in the guards.
struct FakeOwner {
    static constexpr std::size_t kGuard = 64;
    static constexpr uint8_t kSentinel = 0xA5;

    std::vector<uint8_t> host;
    std::size_t length = 0;
    int64_t firstOffset = 0;
    bool shared = true;
    int releases = 0;

    explicit FakeOwner(std::size_t storageLength) { Resize(storageLength); }
    void Resize(std::size_t storageLength) {
        std::vector<uint8_t> moved(storageLength + 2 * kGuard, kSentinel);
        if (!host.empty())
            std::memcpy(moved.data() + kGuard, Storage(), std::min(length, storageLength));
        host.swap(moved);
        length = storageLength;
    }
    uint8_t* Storage() { return host.data() + kGuard; }
    bool GuardsIntact() const {
        for (std::size_t i = 0; i < kGuard; ++i)
            if (host[i] != kSentinel || host[host.size() - 1 - i] != kSentinel)
                return false;
        return true;
    }
};

RegionStorage FakeStorage(void* owner) {
    auto* fake = static_cast<FakeOwner*>(owner);
    return {fake->Storage(), fake->firstOffset, fake->length};
}
bool FakeShared(void* owner) { return static_cast<FakeOwner*>(owner)->shared; }
void FakeRelease(void* owner) { ++static_cast<FakeOwner*>(owner)->releases; }
constexpr RegionOwnerHooks kFakeHooks = {FakeStorage, FakeShared, FakeRelease};

class AddressSpaceTest : public ::testing::Test {
protected:
    void SetUp() override { UnmapAllRegions(); }
    void TearDown() override { UnmapAllRegions(); }

    // An owner that lives until the regions are gone.
    FakeOwner& Owner(std::size_t storageLength) { return owners_.emplace_back(storageLength); }

    // Maps the owner and gives the linear address of its offset 0.
    uint32_t Map(FakeOwner& owner) {
        EXPECT_TRUE(MapRegion(&owner, &owner, &kFakeHooks, owner.firstOffset,
                              owner.firstOffset + static_cast<int64_t>(owner.length)));
        uint32_t address = 0;
        EXPECT_TRUE(RegionAddress(&owner, 0, &address));
        return LinearFromScriptAddress(address);
    }

private:
    std::deque<FakeOwner> owners_;
};

TEST_F(AddressSpaceTest, AccessesReachOnlyTheStoredBytes) {
    FakeOwner& owner = Owner(8);
    for (int i = 0; i < 8; ++i)
        owner.Storage()[i] = static_cast<uint8_t>(i + 1);
    uint32_t base = Map(owner);

    // A read over the storage and well beyond it on both sides: the stored bytes, zeros around.
    uint8_t seen[48];
    ReadAddressSpace(base - 20, seen, sizeof seen);
    for (int i = 0; i < 48; ++i) {
        int offset = i - 20;
        EXPECT_EQ(seen[i], offset >= 0 && offset < 8 ? offset + 1 : 0) << "offset " << offset;
    }

    // A write over the same stretch changes the stored bytes and nothing of the host around them.
    uint8_t ones[48];
    std::memset(ones, 0xFF, sizeof ones);
    WriteAddressSpace(base - 20, ones, sizeof ones);
    EXPECT_TRUE(owner.GuardsIntact());
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(owner.Storage()[i], 0xFF);
    ReadAddressSpace(base + 8, seen, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(seen[i], 0);
}

TEST_F(AddressSpaceTest, MovedAndGrownStorageKeepsItsAddresses) {
    FakeOwner& owner = Owner(4);
    owner.Storage()[2] = 0x42;
    uint32_t base = Map(owner);

    // The owner's storage moves to a new host buffer, grows, and gains elements before offset 0.
    owner.Resize(64);
    owner.Storage()[40] = 0x77;
    uint8_t byte = 0;
    ReadAddressSpace(base + 2, &byte, 1);
    EXPECT_EQ(byte, 0x42);
    ReadAddressSpace(base + 40, &byte, 1);
    EXPECT_EQ(byte, 0x77);

    owner.firstOffset = -16; // offset 0 is now the 17th stored byte
    ReadAddressSpace(base - 16 + 40, &byte, 1);
    EXPECT_EQ(byte, 0x77);
    uint32_t again = 0;
    ASSERT_TRUE(RegionAddress(&owner, 0, &again));
    EXPECT_EQ(LinearFromScriptAddress(again), base);
    EXPECT_FALSE(MapRegion(&owner, &owner, &kFakeHooks, 0, 1)) << "a key is mapped once";
}

TEST_F(AddressSpaceTest, RegionsNobodyElseHoldsAreLetGo) {
    std::vector<FakeOwner*> owners;
    for (int i = 0; i < 200; ++i)
        owners.push_back(&Owner(4));
    FakeOwner& kept = *owners[0];
    uint32_t keptBase = Map(kept);
    kept.Storage()[0] = 9;
    for (std::size_t i = 1; i < owners.size(); ++i) {
        owners[i]->shared = false;
        Map(*owners[i]);
    }
    int released = 0;
    for (const FakeOwner* owner : owners)
        released += owner->releases;
    EXPECT_GT(released, 0);
    EXPECT_EQ(kept.releases, 0);
    EXPECT_EQ(MappedRegionCount() + static_cast<std::size_t>(released), owners.size());
    uint8_t byte = 0;
    ReadAddressSpace(keptBase, &byte, 1);
    EXPECT_EQ(byte, 9);

    UnmapAllRegions();
    EXPECT_EQ(MappedRegionCount(), 0u);
    for (const FakeOwner* owner : owners)
        EXPECT_EQ(owner->releases, 1);
}

TEST_F(AddressSpaceTest, TheEndOfTheAddressSpaceReadsZeroAndDropsWrites) {
    uint8_t bytes[8];
    std::memset(bytes, 0x11, sizeof bytes);
    WriteAddressSpace(0xFFFFFFFC, bytes, sizeof bytes);
    ReadAddressSpace(0xFFFFFFFC, bytes, sizeof bytes);
    for (uint8_t byte : bytes)
        EXPECT_EQ(byte, 0);
}

// ---- Through the language functions -------------------------------------------------------------

// Runs code in a root context of its own and returns its status; *leftover is what the run left of
// value records once the root context is gone.
int32_t RunMeasured(const char* code, bool ownTables, ValueRecordCounts* leftover) {
    ValueRecordCounts before = LiveValueRecords();
    ScriptContext* context = CreateRootContext();
    int32_t status = 0;
    EXPECT_TRUE(Interpret(context, code, ownTables, INTERP_TEXT, nullptr, &status)) << code;
    EXPECT_GE(MappedRegionCount(), 1u) << code;
    DestroyContext(context);
    EXPECT_EQ(MappedRegionCount(), 0u) << "regions end with the run";
    ValueRecordCounts after = LiveValueRecords();
    leftover->references = after.references - before.references;
    leftover->blocks = after.blocks - before.blocks;
    return status;
}

TEST(LanguageMemory, MappedDataIsHeldUntilTheRunEndsAndReleasedThen) {
    struct Case {
        const char* code;
        bool ownTables;
        int32_t status;
    };
    const Case cases[] = {
        // Mapped, grown (its storage moves many times), written through the address, dropped:
        // the block stays reachable through the address until the run ends.
        {"a = {1, 2, 3}; p = pointer(a + 1); i = 3; while (i < 5000) { a[i] = i; i = i + 1; }"
         "poke(p + 4 * 4000, -5, SWORD32); if (a[4001] != -5) return 1; a = 0; return peek(p, SWORD32);",
         false, 2},
        // A program with tables of its own maps its data too; the data outlives the program.
        {"main() { b = \"text\"; q = pointer(b); return peek(q); }", true, 't'},
        // A scalar's own value, and a row of a two-dimensional array.
        {"s = 5; m[2][3] = 7; poke(pointer(s), 6, SWORD32); return s * 10 + peek(pointer(m[2]) + 12, "
         "SWORD32);",
         false, 67},
    };
    for (const Case& test : cases) {
        ValueRecordCounts leftover{};
        EXPECT_EQ(RunMeasured(test.code, test.ownTables, &leftover), test.status) << test.code;
        EXPECT_EQ(leftover.references, 0u) << test.code;
        EXPECT_EQ(leftover.blocks, 0u) << test.code;
    }
}

TEST(LanguageMemory, BlobWritesFromTheBlobItselfAreSafe) {
    // The value is the blob seen from before its first element: reading it grows the blob and
    // moves its storage while the field is being laid out.
    ScriptContext* context = CreateRootContext();
    int32_t status = 0;
    EXPECT_TRUE(Interpret(
        context, "g = \"abc\"; n = BLObPut(g, 0, g - 2, 4); return n * 1000 + g[2] * 10 + (g[-2] == 0);",
        false, INTERP_TEXT, nullptr, &status));
    EXPECT_EQ(status, 4000 + 'a' * 10 + 1);
    DestroyContext(context);
}

} // namespace
