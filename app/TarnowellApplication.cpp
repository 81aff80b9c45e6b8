#include "app/TarnowellApplication.h"

#include "app/MainWindow.h"

TarnowellApplication::TarnowellApplication() = default;

TarnowellApplication::~TarnowellApplication()
{
    mainWindow.reset();
}

void TarnowellApplication::initialise (const juce::String&)
{
    mainWindow = std::make_unique<MainWindow> (getApplicationName());
}

void TarnowellApplication::shutdown()
{
    mainWindow.reset();
}
