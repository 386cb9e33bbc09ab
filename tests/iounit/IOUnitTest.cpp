// The unit base: reference counting, the top-down release and the container block.
#include "packages/iounit/IOMemoryUnit.h"
#include "packages/iounit/IOUnitContainer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Tarnvale;

// Records its Close and its destruction in a shared log.
class SpyUnit : public IOUnitWithIdentifier<FourCC("spy ")> {
public:
    // The log is only borrowed and must outlive the unit, since the destructor still writes to it.
    // The last argument is what Close will answer.
    SpyUnit(IOUnit* inner, std::string name, std::vector<std::string>* log, bool closes = true)
        : IOUnitWithIdentifier(inner), name_(std::move(name)), log_(log), closes_(closes)
    {
    }
    ~SpyUnit() override { log_->push_back("destroy " + name_); }
    bool Close() override
    {
        log_->push_back("close " + name_);
        return closes_;
    }

private:
    std::string name_;
    std::vector<std::string>* log_;
    bool closes_;
};

TEST(IOUnit, IdentifierIsTheTagPackedMostSignificantFirst)
{
    // 'f' is 0x66 and lands in the top byte, 'e' is 0x65 and lands in the lowest.
    EXPECT_EQ(FourCC("file"), 0x66696C65u);
    IOUnit* memory = IOMemoryUnit::Create();
    EXPECT_EQ(memory->GetIdentifier(), FourCC("memo"));
    EXPECT_TRUE(IOUnit::Release(memory));
}

TEST(IOUnit, ReleasingAHeldTopOnlyDropsItsCount)
{
    std::vector<std::string> log;
    // A null container gives the unit a block of its own. The second argument is the inner unit,
    // null for the bottom of a chain.
    auto* bottom = IOUnitContainer::Place<SpyUnit>(nullptr, nullptr, "bottom", &log);
    auto* top = IOUnitContainer::Place<SpyUnit>(nullptr, bottom, "top", &log);
    // The count goes to 2 and the release takes it back to 1, so nothing is closed and the inner
    // unit keeps its count.
    IOUnit::AddRef(top);
    EXPECT_TRUE(IOUnit::Release(top));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(top->GetReferenceCount(), 1);
    EXPECT_EQ(bottom->GetReferenceCount(), 1);
    IOUnit* held = top;
    // This overload takes the address of the pointer and also clears it.
    EXPECT_TRUE(IOUnit::Release(&held));
    EXPECT_EQ(held, nullptr);
    // All closes come before the first destruction, so a closing unit can still reach the units
    // beneath it.
    EXPECT_EQ(log, (std::vector<std::string>{"close top", "close bottom", "destroy top", "destroy bottom"}));
}

TEST(IOUnit, ReleaseStopsAtAnInnerUnitThatIsStillHeld)
{
    std::vector<std::string> log;
    auto* bottom = IOUnitContainer::Place<SpyUnit>(nullptr, nullptr, "bottom", &log);
    // The bottom now has two references, one that the top takes over and one kept here. Releasing
    // the top gives up only the first, so the bottom is not even closed.
    IOUnit::AddRef(bottom);
    auto* top = IOUnitContainer::Place<SpyUnit>(nullptr, bottom, "top", &log);
    EXPECT_TRUE(IOUnit::Release(top));
    EXPECT_EQ(log, (std::vector<std::string>{"close top", "destroy top"}));
    EXPECT_TRUE(IOUnit::Release(bottom));
    EXPECT_EQ(log.back(), "destroy bottom");
}

TEST(IOUnit, AChainInOneContainerIsClosedAndDestroyedTopDownAndTheBlockFreedOnce)
{
    std::vector<std::string> log;
    // Sizes are rounded so that units placed one behind the other stay aligned to 16 bytes, as
    // checked below.
    uint32_t size = IOUnitContainer::Round(sizeof(SpyUnit));
    IOUnitContainer container({size, size, size});
    auto* bottom = IOUnitContainer::Place<SpyUnit>(&container, nullptr, "bottom", &log);
    auto* middle = IOUnitContainer::Place<SpyUnit>(&container, bottom, "middle", &log);
    auto* top = IOUnitContainer::Place<SpyUnit>(&container, middle, "top", &log);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(middle) - reinterpret_cast<uint8_t*>(bottom), ptrdiff_t(size));
    EXPECT_EQ(reinterpret_cast<uint8_t*>(top) - reinterpret_cast<uint8_t*>(middle), ptrdiff_t(size));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(middle) % 16, 0u);
    // The block belongs to the bottom unit now; freeing it twice or early would show under the sanitizers.
    EXPECT_TRUE(IOUnit::Release(top));
    EXPECT_EQ(log, (std::vector<std::string>{"close top", "close middle", "close bottom", "destroy top",
                                             "destroy middle", "destroy bottom"}));
}

TEST(IOUnit, AFailedCloseFailsTheReleaseButEveryUnitIsDestroyed)
{
    std::vector<std::string> log;
    auto* bottom = IOUnitContainer::Place<SpyUnit>(nullptr, nullptr, "bottom", &log);
    // The false makes the top's Close fail. The bottom must still be closed, and the failure shows
    // only in the result of the release.
    auto* top = IOUnitContainer::Place<SpyUnit>(nullptr, bottom, "top", &log, false);
    EXPECT_FALSE(IOUnit::Release(top));
    EXPECT_EQ(log, (std::vector<std::string>{"close top", "close bottom", "destroy top", "destroy bottom"}));
    // Releasing null succeeds. The cast picks the overload, as a bare nullptr would fit both
    // pointer forms.
    EXPECT_TRUE(IOUnit::Release(static_cast<IOUnit*>(nullptr)));
}

TEST(IOUnit, AUnitThatDoesNotFitTheContainerGetsABlockOfItsOwn)
{
    std::vector<std::string> log;
    // There is room for one unit only, so the second must be placed outside the block and freed
    // separately.
    IOUnitContainer container({IOUnitContainer::Round(sizeof(SpyUnit))});
    auto* bottom = IOUnitContainer::Place<SpyUnit>(&container, nullptr, "bottom", &log);
    auto* top = IOUnitContainer::Place<SpyUnit>(&container, bottom, "top", &log);
    EXPECT_TRUE(IOUnit::Release(top));
    // Two closes and two destructions.
    EXPECT_EQ(log.size(), 4u);
}

TEST(IOUnit, TheBasePassesEveryOperationToTheInnerUnit)
{
    std::vector<std::string> log;
    IOUnit* memory = IOMemoryUnit::Create();
    auto* spy = IOUnitContainer::Place<SpyUnit>(nullptr, memory, "spy", &log);
    // Six bytes at offset 2 make a size of 8 and put 'b' at offset 3, where the read below starts.
    EXPECT_TRUE(spy->Write("abcdef", 2, 6));
    int64_t size = 0;
    EXPECT_TRUE(spy->GetSize(&size));
    EXPECT_EQ(size, 8);
    char read[4] = {};
    EXPECT_TRUE(spy->Read(read, 3, 3, nullptr));
    EXPECT_STREQ(read, "bcd");
    EXPECT_TRUE(spy->SetSize(4));
    EXPECT_TRUE(spy->Flush());
    EXPECT_EQ(spy->GetFile(), nullptr);
    // Asking the memory unit itself shows that the resize reached it. This must come before the
    // release, which destroys both units.
    EXPECT_TRUE(memory->GetSize(&size));
    EXPECT_EQ(size, 4);
    EXPECT_TRUE(IOUnit::Release(spy));
}

} // namespace
