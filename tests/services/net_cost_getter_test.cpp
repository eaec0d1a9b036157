// The running average of the last ten request times.
#include <gtest/gtest.h>

#include <vector>

#include "com/object_factory.h"
#include "platform/ref_ptr.h"
#include "services/net_cost_getter.h"

namespace {

struct CostCase {
  const char* name;
  std::vector<uint32_t> samples;
  uint32_t average;
};

class NetCostSequences : public testing::TestWithParam<CostCase> {};

// Each case has its own ZQBWNetCostGetterImpl, so the window holds only the listed samples. The
// process-wide instance would carry samples over from one case to the next.
TEST_P(NetCostSequences, AverageTheNonZeroSamplesOfTheLastTen) {
  ZQBWNetCostGetterImpl getter;
  for (uint32_t sample : GetParam().samples) ASSERT_EQ(getter.AddCost(sample), S_OK);
  EXPECT_EQ(getter.GetNetCost(), GetParam().average);
}

std::vector<uint32_t> Repeat(uint32_t value, int times) { return std::vector<uint32_t>(times, value); }
std::vector<uint32_t> Concat(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The last case keeps five 1s and five 41s of its thirty samples, so the result is (5 + 205) / 10
// = 21. Division truncates: 3 / 2 gives 1.
INSTANTIATE_TEST_SUITE_P(
    Table, NetCostSequences,
    testing::Values(CostCase{"NoSample", {}, 0}, CostCase{"TwoSamples", {100, 200}, 150},
                    CostCase{"TruncatingDivision", {1, 2}, 1},
                    // The 0 replaces the oldest 100 and is not counted: nine slots of 100.
                    CostCase{"ZeroTakesASlotButDoesNotCount", Concat(Repeat(100, 10), {0}), 100},
                    CostCase{"OnlyZeros", Repeat(0, 3), 0},
                    // The eleventh sample overwrites the first: 9 x 10 + 1000 over ten.
                    CostCase{"EleventhOverwritesTheFirst", Concat({5000}, Concat(Repeat(10, 9), {1000})), 109},
                    CostCase{"TwentySamplesKeepTheLastTen", Concat(Repeat(7, 10), Repeat(300, 10)), 300},
                    CostCase{"SlotsWrapMoreThanOnce", Concat(Repeat(1, 25), Repeat(41, 5)), 21}),
    [](const testing::TestParamInfo<CostCase>& info) { return info.param.name; });

TEST(NetCostGetter, IsOneProcessInstanceBehindBothInterfaces) {
  ZRefPtr<IZQBWNetCostGetter> getter;
  ASSERT_EQ(CreateNetCostGetter(IID_IZQBWNetCostGetter, getter.put_void()), S_OK);
  ZRefPtr<IZQBWNetCostGetter> component;
  ASSERT_EQ(CreateComponent(IID_IZQBWNetCostGetter, component.put_void()), S_OK);
  EXPECT_EQ(component.get(), getter.get());
  ZRefPtr<IZQBWNetCostSink> sink;
  ASSERT_EQ(getter->QueryInterface(IID_IZQBWNetCostSink, sink.put_void()), S_OK);
  const uint32_t before = getter->GetNetCost();
  // The shared instance may already hold samples. With none counted, 64 becomes the average by
  // itself. Otherwise, adding the current average to a window that is not yet full keeps the
  // truncated result: 1 and 2 give 1, and adding another 1 gives 4 / 3 = 1.
  ASSERT_EQ(sink->AddCost(before == 0 ? 64 : before), S_OK);
  EXPECT_EQ(getter->GetNetCost(), before == 0 ? 64u : before);

  ZRefPtr<IZQBWNetCostGetter> again;
  // Asked for as IUnknown but held in a getter-typed pointer, which serves only to compare
  // addresses.
  ASSERT_EQ(CreateNetCostGetter(IID_IUnknown, again.put_void()), S_OK);
  EXPECT_EQ(static_cast<void*>(again.get()), static_cast<void*>(getter.get()));
  // Starts non-null, so the last check shows that a refused query clears the output pointer.
  void* none = &none;
  EXPECT_EQ(getter->QueryInterface(MakeGuid("00000000-0000-0000-0000-000000000001"), &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
