#include "app/TarnowellApplication.h"

#include "app/MainWindow.h"

#include <iostream>

TarnowellApplication::TarnowellApplication() = default;

TarnowellApplication::~TarnowellApplication()
{
    mainWindow.reset();
}

void TarnowellApplication::initialise (const juce::String&)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::cerr << "Tarnowell cannot open its window: no display is available"
                     " (run it on a desktop, or under Xvfb: xvfb-run -a Tarnowell)" << std::endl;
        setApplicationReturnValue (1);
        quit();
        return;
    }

    mainWindow = std::make_unique<MainWindow> (getApplicationName());
}

void TarnowellApplication::shutdown()
{
    mainWindow.reset();
}
