#include "UiFixture.h"

#include <map>

class ResizeTest : public UiTest {
protected:
    static constexpr int kStartW = 1020;
    static constexpr int kStartH = 704;

    void SetUp() override {
        UiTest::SetUp();
        for (const ControlSpec& c : kControlTable) start[c.id] = win->GetControlRect(c.id);
        dlg.OnSize(kSizeRestored, kStartW, kStartH);  // the first notice, while the window is created
    }

    // Every control where its rule puts it for a window grown by (dW, dH) from the start.
    void ExpectLayout(int dW, int dH, int listShortening = 0) {
        for (const ControlSpec& c : kControlTable) {
            WinRect e = start[c.id];
            switch (c.resize) {
                case ResizeRule::Stretch: e.width += dW; e.height += dH; break;
                case ResizeRule::MoveRight: e.left += dW; break;
                case ResizeRule::MoveDown: e.top += dH; break;
                case ResizeRule::MoveRightDown: e.left += dW; e.top += dH; break;
                case ResizeRule::Fixed: break;
            }
            if (c.id == IDC_HISTORY_LIST) e.height -= listShortening;
            const WinRect r = win->GetControlRect(c.id);
            EXPECT_EQ(r.left, e.left) << "control " << c.id;
            EXPECT_EQ(r.top, e.top) << "control " << c.id;
            EXPECT_EQ(r.width, e.width) << "control " << c.id;
            EXPECT_EQ(r.height, e.height) << "control " << c.id;
        }
    }

    WinRect Rect(int id) { return win->GetControlRect(id); }

    std::map<int, WinRect> start;
};

TEST_F(ResizeTest, FirstNoticeMovesNothingAndWiderMovesTheSettingsGroup) {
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
    EXPECT_EQ(Rect(IDC_PROGRESS).width, start[IDC_PROGRESS].width) << "the bar only moves";
}

TEST_F(ResizeTest, NeverLaidOutBelowTheStartSize) {
    dlg.OnSize(kSizeRestored, kStartW - 200, kStartH - 100);
    ExpectLayout(0, 0);
    dlg.OnSize(kSizeRestored, kStartW + 50, kStartH - 100);
    ExpectLayout(50, 0);
    dlg.OnSize(kSizeRestored, kStartW - 10, kStartH + 40);
    ExpectLayout(0, 40);

    dlg.OnSize(kSizeRestored, kStartW + 400, kStartH + 300);
    dlg.OnSize(kSizeRestored, kStartW, kStartH);
    ExpectLayout(0, 0);
}

TEST_F(ResizeTest, ProgressShorteningSurvivesAResize) {
    dlg.ShowProgress(0);
    dlg.OnSize(kSizeRestored, kStartW + 100, kStartH + 80);
    ExpectLayout(100, 80, 45);
    dlg.HideProgress();
    ExpectLayout(100, 80);
}

TEST_F(ResizeTest, MinimiseAndRestoreLeaveEveryControlInPlace) {
    dlg.OnSize(kSizeRestored, kStartW + 120, kStartH + 60);
    dlg.OnSize(kSizeMinimized, 0, 0);
    ExpectLayout(120, 60);
    dlg.OnSize(kSizeMinimized, 160, 28);  // some platforms report the iconic size
    ExpectLayout(120, 60);
    dlg.OnSize(kSizeRestored, kStartW + 120, kStartH + 60);
    ExpectLayout(120, 60);
}
