#include <gtest/gtest.h>

#include "support/TestAudioDevice.h"
#include "ui/MainGridComponent.h"

namespace
{
    using R = juce::Rectangle<int>;

    void press (MainGridComponent& grid, const char* buttonId, int times = 1)
    {
        auto* button = dynamic_cast<juce::Button*> (grid.findChildWithID (buttonId));
        ASSERT_NE (button, nullptr) << buttonId;

        for (int i = 0; i < times; ++i)
            grid.buttonClicked (button);
    }

    juce::StringArray titlesOf (const MainGridComponent& grid)
    {
        juce::StringArray titles;
        for (int i = 0; i < grid.getNumMeters(); ++i)
            titles.add (grid.getMeter (i)->getTitle());
        return titles;
    }
}

// Without any capture device the grid is cheap to fill with many meters ("No Device" on a
// machine without a sound card).
struct GridWithoutDevices : ::testing::Test
{
    testaudio::TemporaryAlsaConfig alsa { {} };
};

TEST_F (GridWithoutDevices, PanelBoundsAt900x650)
{
    struct Case { int meters; int index; R expected; };
    const Case cases[] = {
        { 1, 0, { 7, 51, 886, 554 } },
        { 2, 0, { 7, 51, 440, 554 } },
        { 2, 1, { 453, 51, 440, 554 } },
        { 3, 0, { 7, 51, 440, 274 } },
        { 3, 1, { 453, 51, 440, 274 } },
        { 3, 2, { 7, 331, 440, 274 } },
        { 5, 2, { 602, 51, 291, 274 } },
        { 5, 3, { 7, 331, 291, 274 } },
        { 5, 4, { 304, 331, 291, 274 } },   // the middle of the second row
        { 10, 3, { 676, 51, 217, 181 } },   // four columns
        { 10, 8, { 7, 424, 217, 181 } },    // third row, holding two panels
        { 10, 9, { 230, 424, 217, 181 } },
    };

    MainGridComponent grid;
    grid.setBounds (0, 0, 900, 650);

    for (const auto& c : cases)
    {
        while (grid.getNumMeters() < c.meters)
            press (grid, "add");
        while (grid.getNumMeters() > c.meters)
            press (grid, "remove");

        EXPECT_EQ (grid.getMeter (c.index)->getBounds(), c.expected) << c.meters << " meters, panel " << c.index;
    }
}

TEST_F (GridWithoutDevices, FooterButtons)
{
    struct Case { const char* id; juce::String text; R expected; };
    const Case cases[] = {
        { "add",    "+",                                              { 6, 616, 30, 30 } },
        { "remove", juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")), { 39, 616, 30, 30 } },
        { "reset",  "RESET",                                          { 75, 616, 60, 30 } },
    };

    MainGridComponent grid;
    grid.setBounds (0, 0, 900, 650);

    for (const auto& c : cases)
    {
        auto* button = dynamic_cast<juce::Button*> (grid.findChildWithID (c.id));
        ASSERT_NE (button, nullptr);
        EXPECT_EQ (button->getButtonText(), c.text) << c.id;
        EXPECT_EQ (button->getBounds(), c.expected) << c.id;
    }
}

TEST_F (GridWithoutDevices, AddAndRemoveKeepOneMeterAtLeast)
{
    MainGridComponent grid;
    grid.setBounds (0, 0, 900, 650);

    // Without a capture device the slots are "No Device"; a machine's own sound card would
    // still be opened, so the name is taken from the first title.
    ASSERT_EQ (grid.getNumMeters(), 1);
    const auto firstTitle = grid.getMeter (0)->getTitle();
    ASSERT_TRUE (firstTitle.endsWith (" #1")) << firstTitle;
    const auto name = firstTitle.dropLastCharacters (3);
    if (! testaudio::machineHasSoundCard())
        EXPECT_EQ (name, "No Device");

    press (grid, "remove");
    EXPECT_EQ (grid.getNumMeters(), 1) << "the last meter stays";

    press (grid, "add", 2);
    EXPECT_EQ (titlesOf (grid), juce::StringArray (name + " #1", name + " #2", name + " #3"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (grid.getMeter (i)->getMeterIndex(), i);

    press (grid, "remove");
    EXPECT_EQ (titlesOf (grid), juce::StringArray (name + " #1", name + " #2"));
}

TEST (GridWithDevice, MetersFollowTheirSources)
{
    testaudio::TemporaryAlsaConfig alsa { { { "Grid capture" } } };
    MainGridComponent grid;
    grid.setBounds (0, 0, 900, 650);
    auto* first = grid.getMeter (0);
    EXPECT_EQ (first->getTitle(), "Grid capture #1");

    // The panel's combo boxes report the user's choices; the grid answers them.
    auto* typeBox = dynamic_cast<juce::ComboBox*> (first->findChildWithID ("sourceType"));
    typeBox->setSelectedId (2, juce::sendNotificationSync);
    EXPECT_TRUE (first->isStreamMode());
    EXPECT_EQ (first->getTitle(), "Grid capture #1") << "the title waits for a URL";

    press (grid, "add");
    EXPECT_EQ (titlesOf (grid), juce::StringArray ("Stream #1 Stream (no URL)", "Grid capture #2"));
    EXPECT_TRUE (grid.getMeter (0)->isStreamMode());
    EXPECT_FALSE (grid.getMeter (1)->isStreamMode());

    auto* deviceBox = dynamic_cast<juce::ComboBox*> (grid.getMeter (1)->findChildWithID ("device"));
    ASSERT_GE (deviceBox->getNumItems(), 1);
    EXPECT_EQ (deviceBox->getText(), "Grid capture");

    dynamic_cast<juce::ComboBox*> (grid.getMeter (0)->findChildWithID ("sourceType"))
        ->setSelectedId (1, juce::sendNotificationSync);
    EXPECT_FALSE (grid.getMeter (0)->isStreamMode());
    EXPECT_EQ (dynamic_cast<juce::ComboBox*> (grid.getMeter (0)->findChildWithID ("device"))->getText(), "Grid capture")
        << "switching back to Device lists and selects the opened device";

    grid.timerCallback();
    EXPECT_EQ (dynamic_cast<juce::Label*> (grid.getMeter (1)->findChildWithID ("channels"))->getText(), "STEREO");
}
