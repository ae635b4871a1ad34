// The client fuzz harnesses run on their seeds in the normal build, so the
// harness code keeps compiling and working with every compiler.
#include <gtest/gtest.h>

#include "../../fuzz/ClientHarness.h"

namespace {

using orvex_fuzz::Bytes;

TEST(FuzzCorpus, ClientSeedsRunThroughTheDispatcher) {
    orvex_fuzz::ClientFuzzEnv env;
    for (const Bytes& seed : orvex_fuzz::ClientMessageSeeds()) env.Run(seed.data(), seed.size());

    // The harness reaches the stores: an accepted login, then one day of three permitted calls.
    const Bytes day = orvex_fuzz::Cat(
        {Bytes{0, 0, 0, 0}, orvex_fuzz::Frame(orvex_fuzz::RulesMessage({{1, 3, "*", "*"}})),
         orvex_fuzz::Frame(orvex_fuzz::HistoryLineMessage("2019-03-05 10:20:30;RX;4951234567;101;95;7;16;1001;1046")),
         orvex_fuzz::Frame(orvex_fuzz::HistoryLineMessage("2019-03-05 11:02:03;TX;102;89161234567;0;31;17;0;0")),
         orvex_fuzz::Frame(orvex_fuzz::HistoryLineMessage("2019-03-05 12:00:00;RX;495;103-104;61;2;16;1002;3001"))});
    env.Run(day.data(), day.size());
    EXPECT_EQ(g_nCallCount.load(), 3);
    EXPECT_TRUE(HasRules());
}

TEST(FuzzCorpus, RecordingSeedsMakeTheSameFileHoweverCut) {
    orvex_fuzz::RecordingFuzzEnv env;
    for (const Bytes& seed : orvex_fuzz::RecordingSeeds()) EXPECT_TRUE(env.Run(seed.data(), seed.size()));
}

TEST(FuzzCorpus, SettingsSeedsLoad) {
    orvex_fuzz::SettingsFuzzEnv env;
    for (const Bytes& seed : orvex_fuzz::SettingsSeeds()) EXPECT_TRUE(env.Run(seed.data(), seed.size()));
}

}  // namespace
