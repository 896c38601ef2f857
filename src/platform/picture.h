#pragma once
// Pictures the program ships (splash, about box), read from files in the
// program folder. Web images never come through here.
#include <string>

struct DrawContext;
struct Picture;

Picture* picture_load(const std::string& path);
void picture_free(Picture* picture);
int picture_width(const Picture* picture);
int picture_height(const Picture* picture);
void draw_picture(DrawContext* dc, const Picture* picture, int x, int y);
// A rectangle outline in the given colour (0x00BBGGRR), one pixel wide.
void draw_frame_rect(DrawContext* dc, int left, int top, int right, int bottom, unsigned colour);
