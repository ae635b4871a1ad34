// The recorder fuzz harnesses run on their seeds in the normal build, so the
// harness code keeps compiling and working with every compiler.
#include <gtest/gtest.h>

#include "../../fuzz/RecorderHarness.h"

namespace {

using orvex_fuzz::Bytes;

TEST(FuzzCorpus, RecorderSeedsGetWellFormedAnswers) {
    orvex_fuzz::RecorderFuzzServer& server = orvex_fuzz::RecorderFuzzServer::Instance();
    for (const Bytes& seed : orvex_fuzz::RecorderStreamSeeds()) EXPECT_TRUE(server.Exchange(seed.data(), seed.size()));

    // The harness reaches the recorder: a login and a first poll get the rules and the two line
    // messages, and the harness's own closing login its refusal.
    const Bytes login = orvex_fuzz::Cat({orvex_fuzz::Frame(orvex_fuzz::LoginMessage("vizit", "vizit")),
                                         orvex_fuzz::Frame(orvex_fuzz::Cat({orvex_fuzz::Le32(MSG_POLL), orvex_fuzz::Le32(1)}))});
    EXPECT_TRUE(server.Exchange(login.data(), login.size()));
    EXPECT_EQ(server.LastFrames(), 4u);
}

TEST(FuzzCorpus, RecorderFileSeedsParseOrFailWithAReason) {
    for (const Bytes& seed : orvex_fuzz::AccountsSeeds()) EXPECT_TRUE(orvex_fuzz::RunAccountsFile(seed.data(), seed.size()));
    for (const Bytes& seed : orvex_fuzz::HistorySeeds()) EXPECT_TRUE(orvex_fuzz::RunHistoryFile(seed.data(), seed.size()));
}

}  // namespace
