#pragma once

#include "sources/SourceDescription.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class MainGridComponent;
class Monitor;
class OpeningBoundsKeeper;
class WindowReport;

/** The program's one window: native title bar, resizable, holding the meter grid. Its close
    button quits the application. F11 makes it fill the screen without any title bar, and
    brings it back. Other keys that reach the window go to the grid. The grid's "Report..."
    (Ctrl+E) writes the PDF of the last 24 hours of every panel to a file the user picks. */
class MainWindow : public juce::DocumentWindow
{
public:
    /** Opens one panel per source, or one on the default input device when there are none. */
    MainWindow (const juce::String& name, Monitor& monitor);
    ~MainWindow() override;

    MainGridComponent& getGrid() const noexcept    { return *grid; }

    void closeButtonPressed() override;
    bool keyPressed (const juce::KeyPress&) override;

    void toggleFullScreen();

private:
    MainGridComponent* grid;   // owned as the content component
    std::unique_ptr<OpeningBoundsKeeper> openingBoundsKeeper;
    std::unique_ptr<WindowReport> report;   // "Report..." and Ctrl+E

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};
