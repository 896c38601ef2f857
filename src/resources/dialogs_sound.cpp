/*
 * Builds the sound window, which has no caption set here and no ID_OK or ID_CANCEL button, so its
 * controls report only their own ids.
 */
#include "resources/dialogs_sound.h"

DialogTemplate sound_dialog_template() {
  DialogTemplate t;
  t.id = DIALOG_SOUND;
  t.width = 200;
  t.height = 58;
  // Placed by the window code, next to the document it came from.
  t.centered = false;
  // The position starts at a readable zero, while the length stays blank until code fills it in.
  t.controls = {
      {SOUND_POSITION_LABEL_ID, ControlKind::Static, "Position:", 6, 6, 36, 9, 0},
      {SOUND_POSITION_ID, ControlKind::Static, "0.0 second", 42, 6, 54, 9, 0},
      {SOUND_LENGTH_LABEL_ID, ControlKind::Static, "Length:", 102, 6, 30, 9, 0},
      {SOUND_LENGTH_ID, ControlKind::Static, "", 132, 6, 62, 9, 0},
      {SOUND_SLIDER_ID, ControlKind::Slider, "", 4, 18, 192, 14, 0},
      {SOUND_PLAY_ID, ControlKind::MediaButton, "play", 6, 36, 28, 16, 0},
      {SOUND_STOP_ID, ControlKind::MediaButton, "stop", 38, 36, 28, 16, 0},
      {SOUND_PAUSE_ID, ControlKind::MediaButton, "pause", 70, 36, 28, 16, 0},
  };
  return t;
}
