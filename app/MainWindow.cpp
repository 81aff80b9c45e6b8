/*
 * Builds the window around a meter grid fed by the Monitor. It forwards every key but F11 to the
 * grid, and F11 toggles kiosk full screen. The grid's report request goes to a WindowReport given
 * the log folder and the user's documents directory.
 */
#include "app/MainWindow.h"

#include "app/LogFolder.h"
#include "app/OpeningBoundsKeeper.h"
#include "app/WindowReport.h"
#include "ui/MainGridComponent.h"

MainWindow::MainWindow (const juce::String& name, Monitor& monitor)
    : DocumentWindow (name, juce::Colour (0xff0f0f23), DocumentWindow::allButtons, true),
      grid (new MainGridComponent (monitor))
{
    setUsingNativeTitleBar (true);
    // The window takes ownership of the grid and deletes it, so the raw grid pointer is only a
    // view.
    setContentOwned (grid, true);
    setResizable (true, true);
    centreWithSize (900, 650);
    setVisible (true);
    openingBoundsKeeper = std::make_unique<OpeningBoundsKeeper> (*this);
    report = std::make_unique<WindowReport> (LogFolder::defaultLocation(),
                                             juce::File::getSpecialLocation (juce::File::userDocumentsDirectory));
    grid->onReportRequested = [this] { report->request(); };
}

MainWindow::~MainWindow() = default;

void MainWindow::closeButtonPressed()
{
    // Closing goes through the application's quit request instead of only hiding the window.
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

bool MainWindow::keyPressed (const juce::KeyPress& key)
{
    if (key != juce::KeyPress (juce::KeyPress::F11Key))
        return grid->keyPressed (key);

    toggleFullScreen();
    return true;
}

void MainWindow::toggleFullScreen()
{
    auto& desktop = juce::Desktop::getInstance();

    // The desktop's kiosk component tells whether this window fills the screen now, so the window
    // keeps no flag of its own.
    if (desktop.getKioskModeComponent() == this)
    {
        desktop.setKioskModeComponent (nullptr, false);
        setUsingNativeTitleBar (true);
    }
    else
    {
        // The system's title bar would stay on the screen; the window's own one hides itself.
        setUsingNativeTitleBar (false);
        desktop.setKioskModeComponent (this, false);
    }
}
