// The window's life: start-up, main loop and shutdown.

#include "mainWindow.h"

#include "deviceLink.h"
#include "fileDialogs.h"
#include "folderPaths.h"
#include "fonts.h"
#include "framePacer.h"
#include "guiLoop.h"
#include "loadDisplay.h"
#include "plot.h"
#include "recorder.h"
#include "resourceMonitor.h"
#include "session.h"
#include "userInterface.h"
#include "version.h"
#include "windowIcon.h"
#include "windowPlatform.h"
#include "workArea.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <filesystem>
#include <string>

namespace {

// The primary monitor's work area; zero size when there is no monitor.
t_screenRect primaryWorkArea() {
    t_screenRect area;
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor())
        glfwGetMonitorWorkarea(monitor, &area.x, &area.y, &area.width, &area.height);
    return area;
}

// Maximised where a window manager does it; elsewhere within the work area, not at 1920 x 1080
// reaching off a smaller display.
GLFWwindow* createWindow() {
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_MAXIMIZED, GLFW_TRUE);
    const std::string title = std::string("ZAV Viewer ") + viewerVersion + viewerBuild;
    const t_screenRect place = placeInWorkArea(1920, 1080, primaryWorkArea());
    GLFWwindow* window =
        glfwCreateWindow(place.width, place.height, title.c_str(), nullptr, nullptr);
    if (window != nullptr) glfwSetWindowPos(window, place.x, place.y);
    return window;
}

void setUpImGui(GLFWwindow* window, const std::filesystem::path& executablePath) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImPlot::CreateContext();
    // Dear ImGui keeps the pointer, so the text lives for the rest of the run.
    static const std::string iniPath = [&executablePath] {
        const std::u8string text = (executablePath / "imgui.ini").u8string();
        return std::string(text.begin(), text.end());
    }();
    ImGui::GetIO().IniFilename = iniPath.c_str();
    ImGui::StyleColorsDark();
    ApplyCustomTheme(customBaseColor);
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");
    addProgramFonts(executablePath);
}

// The monitor that holds the window's centre; the primary one when none does.
GLFWmonitor* monitorOf(GLFWwindow* window) {
    int x = 0, y = 0, width = 0, height = 0;
    glfwGetWindowPos(window, &x, &y);
    glfwGetWindowSize(window, &width, &height);
    const int centreX = x + width / 2;
    const int centreY = y + height / 2;
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    for (int i = 0; i < count; ++i) {
        int left = 0, top = 0;
        glfwGetMonitorPos(monitors[i], &left, &top);
        const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
        if (mode != nullptr && centreX >= left && centreX < left + mode->width && centreY >= top &&
            centreY < top + mode->height)
            return monitors[i];
    }
    return glfwGetPrimaryMonitor();
}

// The refresh rate of the window's monitor in Hz; 0 when GLFW does not know it.
int refreshRate(GLFWwindow* window) {
    GLFWmonitor* monitor = monitorOf(window);
    const GLFWvidmode* mode = monitor != nullptr ? glfwGetVideoMode(monitor) : nullptr;
    return mode != nullptr ? mode->refreshRate : 0;
}

void drawFrame(GLFWwindow* window) {
    glfwPollEvents();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    guiLoop();
    ImGui::Render();
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
}

// The acquisition thread goes before the port it reads and the session it writes; a running
// export is waited for, not cut short.
void stopWorkers() {
    stopUpdaterThread = true;
    if (ui::dataUpdaterThread.joinable()) ui::dataUpdaterThread.join();
    if (ui::exportThread.joinable()) ui::exportThread.join();
    if (recorder.isActive()) (void)recorder.stop();
    resourceMonitor.stop();
    endSession();
}

void tearDown(GLFWwindow* window) {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImPlot::DestroyContext();
    ImGui::DestroyContext();
    platform::setActiveWindowHandle(nullptr);
    glfwDestroyWindow(window);
    glfwTerminate();
    // Deleting the port closes it.
    delete serial.exchange(nullptr);
}

} // namespace

int runWindow(const t_windowHooks& hooks) {
    const std::filesystem::path executablePath = get_executable_path();
    if (!glfwInit()) return 1;
    GLFWwindow* window = createWindow();
    if (window == nullptr) {
        glfwTerminate();
        return 1;
    }
    platform::setActiveWindowHandle(nativeWindowHandle(window));
    setWindowIcon(window, executablePath);
    useDarkTitleBar(window);
    glfwShowWindow(window);
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    setUpImGui(window, executablePath);
    setRendererName(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    // Started before the priority is raised, so the monitor's thread stays below normal.
    resourceMonitor.start();
    raiseProcessPriority();
    if (hooks.started) hooks.started();

    // The window may move to another monitor; asking costs the window system a round trip.
    constexpr unsigned long long c_refreshRateEvery = 60;
    FramePacer pacer;
    int refresh = refreshRate(window);
    for (unsigned long long frame = 1; !glfwWindowShouldClose(window); ++frame) {
        drawFrame(window);
        if (hooks.frameDone) hooks.frameDone(frame);
        if (frame % c_refreshRateEvery == 0) refresh = refreshRate(window);
        pacer.afterSwap(refresh);
    }

    stopWorkers();
    tearDown(window);
    return 0;
}
