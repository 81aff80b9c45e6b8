#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "metering/LoudnessReadings.h"
#include "sources/SourceStatus.h"
#include "sources/TileReading.h"
#include "metering/LoudnessTarget.h"
#include "ui/PanelLayout.h"
#include "ui/PanelMenu.h"
#include "ui/PeakBallistics.h"
#include "ui/TargetChooser.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>

class LoudnessEngine;
class Source;

/** One point of a panel's loudness history, in LUFS. */
struct HistoryPoint
{
    float momentary;
    float shortTerm;
    float integrated;
    bool hasAudio = true;   // false: the source delivered nothing then, and the graph leaves a gap
};

/** One meter panel: source controls, the readings of one Source as bars and readouts, and a
    30-second loudness history graph.

    The panel shows a source; it never changes one: user choices leave through the callbacks
    and the grid answers by giving the panel another source (setSource). A 30 Hz timer copies
    the engine's readings and the source's status (title, health line, format, stale, alarms),
    records the history and decides when to repaint. Painting reads only the panel's own copies.
    The measurement goes on without the panel: the source's producer analyses its audio on its
    own thread, and the source's own tick follows its health.

    The sample-peak bars show the highest sample since the previous tick, which the panel takes
    from the engine's running maxima (it is their one reader), and fall back from it as
    PeakBallistics describes, under a hold line that stays two seconds; "L!" or "R!" shows while
    a channel's hold line is over the true-peak limit.

    The history takes a point for every historyIntervalMs that passed on the clock, not for
    every so many ticks: a tick that comes late adds the points it owes, so the graph's time
    axis stays true.

    The title row ends in a close button ("×"), which only asks for the panel to go: the
    grid decides.

    The panel shows as much as its size has room for (PanelLayout): all of it in a large
    panel; in a smaller one without the graph, then without the scales, then with four readout
    rows, then with its control row behind a "⋯" button; in a small one as a compact tile (its
    number and name, the health badge, one large reading, chosen per panel, with the other
    loudness beside it, and one bar), whose whole face takes the alarm colour while its source
    fails or is silent. No text ever lies over another. A right-click anywhere, or the "⋯"
    button, opens all of the panel's controls as a menu (PanelMenu). A double-click, or Enter
    while the panel has the focus, asks for it to be shown alone (or back among the others).
    The URL box keeps showing the URL the panel plays, to be mended and played again.

    Painting is layered: what does not change between frames (backgrounds, wells, captions,
    units, the graph's grid) is drawn once per size into one image, the scales and markers
    that lie over the bars into another, and each frame draws only the readings between them.
    A tick repaints the meters when what they would show differs from what was last painted
    there, at the resolution they show it: a readout's text (one decimal, which also decides its
    colour and mark), a bar's top row, a hold line's row, an over mark. Comparing with what was
    painted, not with the previous tick, repaints a reading that drifts a little every tick as
    soon as its text or bar changes. How each part looks is MeterPainter's; the panel keeps the
    layout, the layers and the readings.

    The panel is opaque: its rounded corners are filled with surroundColourId, the colour of
    what lies around it.

    Each panel measures against a loudness target of its own (EBU R 128, ATSC A/85, ...),
    chosen in its control row: the readouts are coloured by what they mean against it, and the
    bars and the graph mark the target and its tolerance.

    The integrated row shows the integrated loudness over the window the source keeps (since
    RESET, the last 10 minutes, hour or 24 hours of audio), named in its caption ("I 1h"); a
    click on the row asks for the next window. The "●" button in the control row asks for a
    programme to start or stop; while one runs the button is red and the graph's foot shows
    the programme's elapsed time, integrated loudness, loudness range and highest true peak.

    The panel's menu holds the source's alarms too (AlarmMenu), each switched on or off for this
    panel; while any is raised, a frame runs round the panel (AlarmFrame).

    The child controls carry component IDs ("sourceType", "device", "url", "go", "programme",
    "target", "channels", "sampleRate", "close", "menu") so that they can be found with
    findChildWithID.
*/
class MeterViewComponent : public juce::Component,
                           public juce::Timer,
                           public juce::ComboBox::Listener
{
public:
    enum ColourIds
    {
        surroundColourId = 0x2e00100   // behind the panel's rounded corners
    };

    static constexpr int historySize = 3600;       // ten points a second for six minutes
    static constexpr int historyPointsShown = 300; // the newest 30 seconds

    MeterViewComponent();
    ~MeterViewComponent() override;

    static constexpr double historyIntervalMs = 100.0;

    std::function<void (int meterIndex, bool isStream)> onSourceTypeChanged;
    std::function<void (int meterIndex, const juce::String& deviceName)> onDeviceChanged;
    std::function<void (int meterIndex, const juce::String& url)> onStreamUrlSubmitted;
    std::function<void (int meterIndex)> onCloseClicked;
    std::function<void (int meterIndex, LoudnessTarget::Preset)> onTargetChosen;
    std::function<void (int meterIndex, IntegrationWindow)> onIntegrationWindowChosen;
    std::function<void (int meterIndex)> onProgrammeToggled;
    std::function<void (int meterIndex, AlarmKind, bool enabled)> onAlarmSwitched;
    std::function<void (int meterIndex, TileReading)> onTileReadingChosen;
    /** A double-click on the panel, or Enter while it has the focus: show it alone, or return. */
    std::function<void (int meterIndex)> onShowAloneRequested;

    /** The source the panel shows (nullptr: none); the panel takes the source's target. The
        holder gives the panel another source before the old one goes. */
    void setSource (Source* newSource);
    Source* getSource() const noexcept              { return source; }
    LoudnessEngine* getEngine() const noexcept      { return engine; }
    void setMeterIndex (int index);
    int getMeterIndex() const noexcept              { return meterIndex; }
    const juce::String& getTitle() const noexcept   { return title; }
    bool isStreamMode() const noexcept              { return streamMode; }

    void setStreamMode (bool shouldShowStreamControls);
    void setCloseable (bool canBeClosed);
    void setDeviceNames (const juce::StringArray& names);
    void selectDevice (const juce::String& name);
    /** The loudness target the panel measures against; calls no callback. */
    void setTarget (LoudnessTarget::Preset);
    LoudnessTarget::Preset getTarget() const noexcept   { return targetChooser.getPreset(); }

    /** The reading a compact panel shows large; calls no callback. */
    void setTileReading (TileReading);
    TileReading getTileReading() const noexcept   { return tileReading; }

    /** Where the panel reads the time, in milliseconds of a monotonic clock (tests drive their own). */
    void setClock (std::function<double()> millisecondClock)   { clock = std::move (millisecondClock); }

    /** The health line as shown, from the source's status at the last tick. */
    juce::String getHealthText() const               { return shownStatus.healthLine(); }
    StreamHealth::Level getHealthLevel() const noexcept   { return shownStatus.healthLevel; }

    /** True when the source has delivered nothing for a while: readings dimmed. */
    bool isStale() const noexcept            { return shownStatus.stale; }

    /** True while the dead-air alarm is raised (red frame, "Silence N s"). */
    bool isSilenceAlarmOn() const noexcept   { return shownStatus.silence; }

    /** The source's alarms raised as of the last tick: a frame round the panel (AlarmFrame)
        and their words in the health line. */
    const AlarmSet& getAlarmsShown() const noexcept   { return shownStatus.alarms; }


    /** The window the integrated row shows, and the programme's readings, as of the last tick. */
    IntegrationWindow getIntegrationWindowShown() const noexcept   { return windowShown; }
    const ProgrammeReadings& getProgrammeShown() const noexcept     { return programmeShown; }

    /** Where the integrated row lies, which a click cycles through the windows. */
    juce::Rectangle<float> getIntegratedRowArea() const noexcept   { return layout.readoutRows[integratedRow]; }

    /** The integrated row's caption: "I", or "I 10m", "I 1h", "I 24h". */
    juce::String integratedCaption() const;

    /** The programme line at the graph's foot while a programme runs ("● 0:12:34  I -23.1 LUFS
        LRA 5.2 LU  TP -1.3 dBTP"); empty when none runs. */
    juce::String programmeText() const;

    /** Clears the history and the held values (maxima and sample peaks) at once. */
    void resetDisplay();

    /** Submits the trimmed URL of the editor, if there is one; the editor keeps showing it. */
    void submitUrl();

    /** The form the panel takes at its size, and whether it has room for its control row. */
    PanelLayout::Form getForm() const noexcept   { return layout.form; }
    const PanelLayout& getLayout() const noexcept   { return layout; }

    /** True when a compact panel's face takes the alarm colour: its source is down or failed,
        or silent. */
    bool showsAlarmFace() const noexcept   { return alarmed; }

    /** Whether the grid shows this panel alone, for the menu's words. */
    void setShownAlone (bool alone) noexcept   { shownAlone = alone; }

    /** The pop-up of the panel's controls (PanelMenu) for its state now, and what choosing its
        item with this ID does. */
    juce::PopupMenu makePanelMenu() const;
    void panelMenuItemChosen (int itemId);

    /** The panel's copies of the engine's readings, as painted; the sample peaks are the levels
        of the peak bars and of their hold lines. */
    struct Readings
    {
        double momentary, shortTerm, integrated, loudnessRange, truePeak,
               maxMomentary, maxShortTerm, samplePeakLeft, samplePeakRight,
               peakHoldLeft, peakHoldRight;
    };
    Readings getDisplayedReadings() const noexcept;

    int getHistoryCount() const noexcept        { return historyCount; }
    int getHistoryWriteIndex() const noexcept   { return historyWriteIndex; }
    HistoryPoint getHistoryPoint (int slot) const noexcept { return history[(size_t) slot]; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void colourChanged() override;
    void timerCallback() override;
    void comboBoxChanged (juce::ComboBox*) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;

private:
    void sourceTypeChosen();
    void targetChosen (LoudnessTarget::Preset);
    const LoudnessTarget& target() const     { return LoudnessTarget::of (getTarget()); }
    bool copyReadings();
    bool followStatus();
    void showTitle();
    void showFormat();
    bool recordHistory();
    void recordHistoryPoint();
    void showControlsForMode();
    void setUpCloseButton();
    bool followMeasurementChoices (const LoudnessReadings&);
    void drawProgrammeLine (juce::Graphics&) const;

    static constexpr int readoutRowCount = PanelLayout::readoutRowCount;
    static constexpr int integratedRow = 4;   // in MeterPainter::readoutRows

    void invalidateLayers();
    void renderLayers (float scale);
    void drawBackgroundLayer (juce::Graphics&) const;
    void drawOverlayLayer (juce::Graphics&) const;
    juce::Image renderLayer (juce::Image::PixelFormat, juce::Rectangle<float> area,
                             void (MeterViewComponent::*draw) (juce::Graphics&) const) const;
    void drawLayer (juce::Graphics&, const juce::Image&, juce::Rectangle<float> area) const;
    void drawReadings (juce::Graphics&) const;
    void drawHistoryCurves (juce::Graphics&) const;
    void drawHealthLine (juce::Graphics&) const;
    void paintDetailed (juce::Graphics&);
    void paintTile (juce::Graphics&);
    void drawTileBackground (juce::Graphics&) const;
    double tileValue() const noexcept;
    juce::String tileName() const;
    void placeControls();
    void showPanelMenu (juce::Rectangle<int> screenArea);
    PanelMenu::State menuState() const;
    void editUrl();
    bool isFailingOrSilent() const noexcept;
    double readoutValue (int row) const noexcept;

    /** What the meters show, at the resolution they show it: two equal faces paint the same
        pixels. Readouts in MeterPainter::shownTenths (which also decide their colour and mark),
        bars and lines as the rows they are drawn at, with what decides their colours. */
    struct MeterFace
    {
        std::array<int, readoutRowCount> readouts {};
        std::array<int, 2> loudnessBarTops {}, peakBarTops {}, peakHoldRows {};
        std::array<bool, 2> loudnessBarsPastCaution {}, peakBarsPastCaution {};
        std::array<LoudnessTarget::Meaning, 2> peakHoldMeanings {};   // its colour, and "!" when over
        int tileBarEnd = 0;

        bool operator== (const MeterFace&) const noexcept;
        bool operator!= (const MeterFace& other) const noexcept   { return ! (*this == other); }
    };

    MeterFace currentFace() const;
    double peakCautionLevel() const noexcept;            // where the peak bars turn amber
    double loudnessAlertLevel (int bar) const noexcept;  // where the M (0) and S (1) bars turn red
    void noteRepaintNeeded (bool historyChanged, bool healthChanged);

    Source* source = nullptr;
    LoudnessEngine* engine = nullptr;   // the source's
    juce::String title { "Source" };
    int meterIndex = 0;

    juce::ComboBox sourceTypeBox;
    juce::ComboBox deviceBox;
    juce::TextEditor urlEditor;
    juce::TextButton goButton { "GO" };
    juce::TextButton programmeButton { juce::String (juce::CharPointer_UTF8 ("\xe2\x97\x8f")) };   // "●"
    TargetChooser targetChooser;
    juce::ShapeButton closeButton { juce::String (juce::CharPointer_UTF8 ("\xc3\x97")), {}, {}, {} };
    juce::Label channelLabel;
    juce::Label sampleRateLabel;
    juce::TextButton menuButton { juce::String (juce::CharPointer_UTF8 ("\xe2\x8b\xaf")) };   // "⋯"

    bool streamMode = false;
    bool shownAlone = false;
    TileReading tileReading = TileReading::shortTerm;

    std::function<double()> clock { [] { return juce::Time::getMillisecondCounterHiRes(); } };
    double nowMs = 0.0;               // the clock at the last tick
    double nextHistoryMs = -1.0;      // when the history takes its next point; -1: at the next tick

    SourceStatus shownStatus;         // the source's status as last copied

    double momentary = -70.0;
    double shortTerm = -70.0;
    double integrated = -70.0;
    double loudnessRange = 0.0;
    double truePeak = -70.0;
    double maxMomentary = -70.0;
    double maxShortTerm = -70.0;
    IntegrationWindow windowShown = IntegrationWindow::sinceReset;
    ProgrammeReadings programmeShown;
    PeakBallistics peakMeters[2];   // left, right

    std::unique_ptr<HistoryPoint[]> history;
    int historyWriteIndex = 0;
    int historyCount = 0;
    int repaintTickCounter = 0;

    PanelLayout layout;
    bool alarmed = false;           // the tile's face in the alarm colour, as of the last tick
    juce::Image backgroundLayer;    // drawn once per size, title, target and engine: under the readings
    juce::Image overlayLayer;       // likewise: the scales and markers over the bars
    float layerScale = 0.0f;        // the pixel scale the layers were drawn at
    juce::Rectangle<int> pendingRepaint;
    std::optional<MeterFace> paintedFace;   // what the meters showed when last painted whole

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterViewComponent)
};
