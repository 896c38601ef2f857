#pragma once
// The system clipboard.
struct OffscreenBitmap;

// Puts a copy of the bitmap on the clipboard as an image (other programs
// can ask for it as PNG, BMP and the other picture types the toolkit
// offers); false when there is no clipboard.
bool clipboard_set_image(OffscreenBitmap* bitmap);
