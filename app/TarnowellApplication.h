#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class MainWindow;

/** Starts the program's single window and deletes it, with every panel and source, at
    shutdown. Only one instance runs at a time. */
class TarnowellApplication : public juce::JUCEApplication
{
public:
    TarnowellApplication();
    ~TarnowellApplication() override;

    const juce::String getApplicationName() override       { return "Tarnowell"; }
    const juce::String getApplicationVersion() override    { return "0.1.0"; }
    bool moreThanOneInstanceAllowed() override             { return false; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;

private:
    std::unique_ptr<MainWindow> mainWindow;
};
