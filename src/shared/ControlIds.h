// Identifiers of the main window's controls and of its timer.
#pragma once

// The values run from 1000 up to 1051 with nothing at 1001 or 1002; the window's button, list and
// key handlers switch on these ids.
enum ControlId : int {
    IDC_HISTORY_LIST = 1000,
    IDC_ADDRESS = 1003,
    IDC_AUDIO_PASSWORD = 1004,
    IDC_PLAY_FROM_START = 1005,
    IDC_MIX_TO_MONO = 1006,
    IDC_DATE_FROM = 1007,
    IDC_DATE_TO = 1008,
    IDC_DIRECTION_FILTER = 1009,
    IDC_SHOW_ALL = 1010,
    IDC_NUMBER_FILTER = 1011,
    IDC_NUMBER_COLUMN = 1012,
    IDC_LOAD_LIST = 1013,
    IDC_APPLY_FILTER = 1014,
    IDC_LOGIN = 1015,
    IDC_STATUS = 1016,
    IDC_AUDIO_DEVICE = 1017,
    IDC_TIME_FROM = 1018,
    IDC_LIVE_LIST = 1019,
    IDC_LIVE_LABEL = 1020,
    IDC_HISTORY_LABEL = 1021,
    IDC_DATE_SEPARATOR = 1022,
    IDC_ARROW_LABEL = 1023,
    IDC_VERSION = 1024,
    IDC_LOGIN_NAME = 1025,
    IDC_LOGIN_PASSWORD = 1026,
    IDC_REMEMBER_PASSWORD = 1027,
    IDC_REMEMBER_NAME = 1028,
    IDC_NAME_LABEL = 1029,
    IDC_PASSWORD_LABEL = 1030,
    IDC_ADDRESS_LABEL = 1031,
    IDC_MAKER = 1032,
    IDC_CONTACT = 1033,
    IDC_PROGRESS = 1034,
    IDC_TIME_TO = 1035,
    IDC_LISTEN = 1036,
    IDC_TOTALS = 1037,
    IDC_FILTER_HELP = 1038,
    IDC_ORDER = 1039,
    IDC_TIME_LABEL = 1040,
    IDC_FILTER_GROUP = 1041,
    IDC_ABOUT_GROUP = 1042,
    IDC_NUMBER_LABEL = 1043,
    IDC_FILTER_TYPE_LABEL = 1044,
    IDC_DIRECTION_LABEL = 1045,
    IDC_SETTINGS_GROUP = 1046,
    IDC_AUDIO_PASSWORD_LABEL = 1047,
    IDC_AUDIO_OUT_LABEL = 1048,
    IDC_TIME_DASH = 1049,
    IDC_EXPORT_WAV = 1050,
    IDC_EXPORT_CSV = 1051,
};

// OnTimer ignores any other timer id and restarts this one with kMainTimerPeriodMs on each tick,
// so a tick comes about once a second.
constexpr int kMainTimerId = 777;
constexpr int kMainTimerPeriodMs = 1000;

// The two captions of the listen button 1036, set from several places.
inline constexpr char kCaptionListen[] = "Прослушать в реальном времени";
inline constexpr char kCaptionStopListen[] = "Отключить прослушивание";
