/*
 * Checks how the dialog's controls follow window size changes, against a table of rules kept here
 * apart from the production control table. SetUp records every control's rectangle at the 1020×704
 * start and sends the first size notice. ExpectLayout then shifts those start rectangles by each
 * control's rule and compares them with the fake window's rectangles.
 */
#include "UiFixture.h"

#include <map>
#include <utility>
#include <vector>

// How each control follows the window's size, written down here on its own
// so that a wrong rule in the production control table shows.
enum class Follows { Stretch, Right, Down, RightAndDown, Nothing };

// Built once on first use: maps each control id to its rule, taken from the groups below.
const std::map<int, Follows>& ExpectedRules() {
    static const std::map<int, Follows> rules = [] {
        std::map<int, Follows> m;
        const std::pair<Follows, std::vector<int>> groups[] = {
            {Follows::Stretch, {1000}},
            {Follows::Right, {1003, 1004, 1005, 1006, 1016, 1017, 1031, 1046, 1047, 1048}},
            {Follows::Down, {1009, 1010, 1011, 1012, 1014, 1018, 1034, 1035, 1038, 1039, 1040, 1041, 1043, 1044, 1045,
                             1049, 1050, 1051}},
            {Follows::RightAndDown, {1024, 1032, 1033, 1042}},
            {Follows::Nothing, {1007, 1008, 1013, 1015, 1019, 1020, 1021, 1022, 1023, 1025, 1026, 1027, 1028, 1029,
                                1030, 1036, 1037}},
        };
        for (const auto& [rule, ids] : groups) {
            for (int id : ids) m[id] = rule;
        }
        return m;
    }();
    return rules;
}

class ResizeTest : public UiTest {
protected:
    static constexpr int kStartW = 1020;
    static constexpr int kStartH = 704;

    void SetUp() override {
        UiTest::SetUp();
        // Taken before any size notice, so every expectation is measured from where the controls
        // were created.
        for (const ControlSpec& c : kControlTable) start[c.id] = win->GetControlRect(c.id);
        dlg.OnSize(kSizeRestored, kStartW, kStartH);  // the first notice, while the window is created
    }

    // Every control where its rule puts it for a window grown by (dW, dH) from the start.
    void ExpectLayout(int dW, int dH, int listShortening = 0) {
        for (const auto& [id, rule] : ExpectedRules()) {
            WinRect e = start[id];
            switch (rule) {
                case Follows::Stretch: e.width += dW; e.height += dH; break;
                case Follows::Right: e.left += dW; break;
                case Follows::Down: e.top += dH; break;
                case Follows::RightAndDown: e.left += dW; e.top += dH; break;
                case Follows::Nothing: break;
            }
            if (id == IDC_HISTORY_LIST) e.height -= listShortening;
            const WinRect r = win->GetControlRect(id);
            EXPECT_EQ(r.left, e.left) << "control " << id;
            EXPECT_EQ(r.top, e.top) << "control " << id;
            EXPECT_EQ(r.width, e.width) << "control " << id;
            EXPECT_EQ(r.height, e.height) << "control " << id;
        }
    }

    WinRect Rect(int id) { return win->GetControlRect(id); }

    std::map<int, WinRect> start;
};

TEST_F(ResizeTest, FirstNoticeMovesNothingAndWiderMovesTheSettingsGroup) {
    // Equal counts plus one rule for each table entry mean neither side has a control the other
    // lacks.
    ASSERT_EQ(ExpectedRules().size(), static_cast<size_t>(kControlCount)) << "every control has its rule";
    for (const ControlSpec& c : kControlTable) EXPECT_EQ(ExpectedRules().count(c.id), 1u) << "control " << c.id;
    ExpectLayout(0, 0);

    dlg.OnSize(kSizeRestored, kStartW + 100, kStartH);
    EXPECT_EQ(Rect(IDC_SETTINGS_GROUP).left, start[IDC_SETTINGS_GROUP].left + 100);
    EXPECT_EQ(Rect(IDC_ADDRESS).left, start[IDC_ADDRESS].left + 100);
    EXPECT_EQ(Rect(IDC_HISTORY_LIST).width, start[IDC_HISTORY_LIST].width + 100);
    EXPECT_EQ(Rect(IDC_ABOUT_GROUP).left, start[IDC_ABOUT_GROUP].left + 100);
    for (int id : {IDC_LIVE_LIST, IDC_DATE_FROM, IDC_DATE_TO, IDC_LOAD_LIST, IDC_PROGRESS}) {
        EXPECT_EQ(Rect(id).left, start[id].left) << id;
        EXPECT_EQ(Rect(id).width, start[id].width) << id;
    }
    ExpectLayout(100, 0);

    dlg.OnSize(kSizeMaximized, kStartW + 300, kStartH + 200);
    ExpectLayout(300, 200);
    // The progress bar moves with the window but keeps its width.
    EXPECT_EQ(Rect(IDC_PROGRESS).width, start[IDC_PROGRESS].width) << "the bar only moves";
}

TEST_F(ResizeTest, NeverLaidOutBelowTheStartSize) {
    // Below the start size each dimension is held at the start: 820×604 lays out like 1020×704.
    dlg.OnSize(kSizeRestored, kStartW - 200, kStartH - 100);
    ExpectLayout(0, 0);
    // Width and height are held separately: 1070×604 is laid out as grown by 50 wide and 0 high.
    dlg.OnSize(kSizeRestored, kStartW + 50, kStartH - 100);
    ExpectLayout(50, 0);
    dlg.OnSize(kSizeRestored, kStartW - 10, kStartH + 40);
    ExpectLayout(0, 40);

    dlg.OnSize(kSizeRestored, kStartW + 400, kStartH + 300);
    // Shrinking back to the start size undoes the earlier growth completely.
    dlg.OnSize(kSizeRestored, kStartW, kStartH);
    ExpectLayout(0, 0);
}

TEST_F(ResizeTest, ProgressShorteningSurvivesAResize) {
    // Showing the progress bar shortens the history list by 45, and a resize must keep that
    // shortening.
    dlg.ShowProgress(0);
    dlg.OnSize(kSizeRestored, kStartW + 100, kStartH + 80);
    ExpectLayout(100, 80, 45);
    dlg.HideProgress();
    ExpectLayout(100, 80);
}

TEST_F(ResizeTest, MinimiseAndRestoreLeaveEveryControlInPlace) {
    dlg.OnSize(kSizeRestored, kStartW + 120, kStartH + 60);
    // Minimised notices move nothing, whatever size they carry.
    dlg.OnSize(kSizeMinimized, 0, 0);
    ExpectLayout(120, 60);
    dlg.OnSize(kSizeMinimized, 160, 28);  // some platforms report the iconic size
    ExpectLayout(120, 60);
    dlg.OnSize(kSizeRestored, kStartW + 120, kStartH + 60);
    ExpectLayout(120, 60);
}
