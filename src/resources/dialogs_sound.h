#pragma once
// The sound window: where the clip stands and how long it is, a track bar
// in tenths of a second and the play, stop and pause buttons.
#include "platform/dialog.h"

constexpr int DIALOG_SOUND = 3872;
constexpr int SOUND_POSITION_LABEL_ID = 101;
constexpr int SOUND_POSITION_ID = 102;
constexpr int SOUND_LENGTH_LABEL_ID = 103;
constexpr int SOUND_LENGTH_ID = 104;
constexpr int SOUND_SLIDER_ID = 105;
constexpr int SOUND_PLAY_ID = 106;
constexpr int SOUND_STOP_ID = 107;
constexpr int SOUND_PAUSE_ID = 108;

DialogTemplate sound_dialog_template();
