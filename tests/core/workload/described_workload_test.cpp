/*
 * Tests DescribedWorkload, which holds one SDP session per media item, keyed by item id. create
 * refuses an invalid workload. configure reports success with a changed flag, keeps a session's
 * identity while its id stays, and raises its version only when its item changed. When configure
 * refuses a workload, it leaves everything untouched.
 */
#include <gtest/gtest.h>

#include "core/workload/described_workload.h"

namespace tonvik {
namespace {

// std::get throws if item i is not a media test. In the default workload index 1 is the PTP
// replay, so the tests pass index 2 here.
Profile& profile_of(Workload& w, std::size_t i) { return std::get<tonvik::Test::Media>(w.items[i].test.value).profile; }

TEST(DescribedWorkload, OneSessionPerMediaItem) {
  Workload w = Workload::default_workload();
  auto d = DescribedWorkload::create(w);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->sessions().size(), 1u);
  EXPECT_EQ(d->sessions().begin()->first, "stream-1");
  EXPECT_EQ(d->session("stream-1")->version(), 1u);
  // An id that names a non-media item gives the same error as an unknown id.
  EXPECT_EQ(d->session("ptp-replay").error(), "Select a configured media workload item");
  EXPECT_EQ(d->session("nope").error(), "Select a configured media workload item");

  w.items.clear();
  EXPECT_EQ(DescribedWorkload::create(w).error(),
            "Workload requires 1..8 items and manual/concurrent/sequence/scheduled mode");
}

TEST(DescribedWorkload, ConfigureKeepsIdentitiesAndRaisesVersionsOnlyOnChange) {
  Workload w = Workload::default_workload();
  w.items.push_back(WorkItem{"stream-2", 0, tonvik::Test::media(Profile::default_profile())});
  profile_of(w, 2).ssrc = 77;
  auto d = DescribedWorkload::create(w);
  ASSERT_TRUE(d) << d.error();
  const SdpSession one = *d->session("stream-1");
  const SdpSession two = *d->session("stream-2");

  // The same workload: unchanged.
  auto same = d->configure(w);
  ASSERT_TRUE(same) << same.error();
  // Success with false means nothing changed.
  EXPECT_FALSE(*same);

  // Only the mode differs: changed, but no session's version rises.
  Workload concurrent = w;
  concurrent.mode = "concurrent";
  profile_of(concurrent, 2).legs[0].port = 5010;
  ASSERT_TRUE(*d->configure(concurrent));
  EXPECT_EQ(d->workload().mode, "concurrent");
  EXPECT_EQ(d->session("stream-1")->identity(), one.identity());
  EXPECT_EQ(d->session("stream-1")->version(), 1u);
  EXPECT_EQ(d->session("stream-2")->identity(), two.identity());
  EXPECT_EQ(d->session("stream-2")->version(), 2u);  // its port changed

  // An item that goes loses its session; a new id gets a new identity.
  Workload renamed = concurrent;
  renamed.items[2].id = "stream-3";
  ASSERT_TRUE(*d->configure(renamed));
  EXPECT_FALSE(d->session("stream-2"));
  // Identity follows the id, so a renamed item gets a fresh identity starting again at version 1.
  EXPECT_NE(d->session("stream-3")->identity(), two.identity());
  EXPECT_EQ(d->session("stream-3")->version(), 1u);

  // A refused workload changes nothing.
  Workload bad = renamed;
  bad.mode = "parallel";
  EXPECT_FALSE(d->configure(bad));
  EXPECT_EQ(d->workload(), renamed);
}

}  // namespace
}  // namespace tonvik
