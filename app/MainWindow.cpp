#include "app/MainWindow.h"

#include "ui/MainGridComponent.h"

MainWindow::MainWindow (const juce::String& name)
    : DocumentWindow (name, juce::Colour (0xff0f0f23), DocumentWindow::allButtons, true)
{
    setUsingNativeTitleBar (true);
    setContentOwned (new MainGridComponent(), true);
    setResizable (true, true);
    centreWithSize (900, 650);
    setVisible (true);
}

void MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
