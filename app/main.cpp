// Entry of the app `noctivar`.
#include <cstdio>

int main(int argc, char** argv) {
  std::printf("usage: noctivar [--render-thumbnails DIR] [--benchmark] [--render-video PATH]\n"
              "                [--install-screensaver [--with-wallpaper]] [--install-wallpaper]\n");
  return argc > 1 ? 1 : 0;
}
