// The reference for `first_frame`: a plain SDL2 + OpenGL 3 window of the program's size and
// attributes (the same video start, context attributes, window flags and swap interval), cleared
// and shown once. It links nothing but SDL2 and GL, as a plain program would. It prints
// "main <ns>", "window_up <ns>" (window and GL context made) and "first_frame <ns>" (the steady
// clock, which is CLOCK_MONOTONIC and so the same in every process) for `first_frame` to read,
// then closes.
//   first_frame_plain [width height]
#include <SDL.h>

#include <GL/gl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/shell/gl_attributes.h"

namespace {

long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    const long long entered = now_ns();
    const int width = argc > 2 ? std::atoi(argv[1]) : 960;
    const int height = argc > 2 ? std::atoi(argv[2]) : 840;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) {
        std::fprintf(stderr, "SDL video: %s\n", SDL_GetError());
        return 1;
    }
    qv::request_window_gl_attributes();
    SDL_Window* window = SDL_CreateWindow("first_frame_plain", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width,
                                          height, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window) {
        std::fprintf(stderr, "window: %s\n", SDL_GetError());
        return 1;
    }
    SDL_SetWindowMinimumSize(window, 520, 400);
    SDL_GLContext gl = SDL_GL_CreateContext(window);
    if (!gl) {
        std::fprintf(stderr, "OpenGL context: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_MakeCurrent(window, gl);
    SDL_GL_SetSwapInterval(1);
    const long long window_up = now_ns();

    // One frame, shown the way the program's shell shows its frames; then the events it brought.
    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(window, &dw, &dh);
    glViewport(0, 0, dw, dh);
    glClearColor(12 / 255.0f, 12 / 255.0f, 12 / 255.0f, 180 / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapWindow(window);
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
    }
    const long long shown = now_ns();
    std::printf("main %lld\nwindow_up %lld\nfirst_frame %lld\n", entered, window_up, shown);
    std::fflush(stdout);

    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_TIMER);
    return 0;
}
