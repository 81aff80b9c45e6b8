/*
 * Draws the PDF report with libharu, as one landscape A4 page per panel in the content. Each page
 * is drawn by a fresh PageDrawer that shares one document and font. The document is then saved to
 * libharu's memory stream and its bytes are copied out. libharu errors reach the caller's problem
 * string through onError, which keeps only the first; make checks that string once every page is
 * drawn. A page stacks title, range, target and verdict from the top margin down, puts the figures
 * table on the left and the programme list at half page width beside it, and below them plots
 * minute columns of the log on a fixed decibel scale.
 */
#include "app/ReportPdf.h"

#include "app/IsoTime.h"
#include "app/ReportNumbers.h"

#include <hpdf.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
    // Local aliases for the page geometry, so drawing code can name it without the class prefix.
    constexpr auto pageWidth = ReportPdf::pageWidth, pageHeight = ReportPdf::pageHeight, margin = ReportPdf::margin;
    constexpr auto plotLeft = ReportPdf::plotLeft, plotBottom = ReportPdf::plotBottom, plotRight = ReportPdf::plotRight,
                   plotTop = ReportPdf::plotTop;
    constexpr float titleSize = 16.0f, verdictSize = 14.0f, textSize = 10.0f, smallSize = 8.0f;
    constexpr float lineHeight = 14.0f, paragraphHeight = 22.0f, tableValueOffset = 150.0f;
    constexpr float axisLabelOffset = 30.0f, timeLabelDrop = 14.0f, legendRise = 8.0f, legendSpacing = 250.0f;
    constexpr float textBaselineDrop = 3.0f;   // lowers a label's baseline so the text centres on its line
    constexpr float tickLength = 4.0f;
    constexpr float gridLine = 0.5f, limitLine = 0.3f, frameLine = 0.8f, peakLine = 0.8f, barWidth = 1.0f;
    constexpr float narrowestFill = 0.5f, barOverhang = 0.5f;   // so that a minute of one steady reading still shows
    // Grid lines run from plotLowestDb in these steps while not above plotHighestDb: -60, -50, ...
    // 0, seven lines; 10 would pass 5.
    constexpr double gridStepDb = 10.0;
    // Intervals on the time axis; timeTicks + 1 labels run from the start of the range to its end.
    constexpr int timeTicks = 6;
    constexpr juce::int64 secondsPerMinute = 60;
    // Programmes past this count are summed up in one "and N more" line.
    constexpr std::size_t mostProgrammesListed = 10;
    constexpr juce::int64 msPerSecond = 1000;
    constexpr const char* fontName = "Helvetica";
    constexpr const char* fontEncoding = "WinAnsiEncoding";

    struct Colour { float r, g, b; };
    constexpr Colour black { 0.0f, 0.0f, 0.0f }, grey { 0.45f, 0.45f, 0.45f }, gridGrey { 0.85f, 0.85f, 0.85f },
                     bandGreen { 0.82f, 0.94f, 0.82f }, outageGrey { 0.88f, 0.88f, 0.88f },
                     shortTermBlue { 0.1f, 0.3f, 0.75f }, peakRed { 0.8f, 0.1f, 0.1f },
                     passGreen { 0.0f, 0.5f, 0.0f }, failRed { 0.75f, 0.0f, 0.0f };

    void HPDF_STDCALL onError (HPDF_STATUS error, HPDF_STATUS detail, void* userData)
    {
        // userData is the address of make's problem string, given to HPDF_New.
        auto& problem = *static_cast<std::string*> (userData);

        // Later errors do not overwrite the first one recorded.
        if (problem.empty())
            problem = "libharu error " + std::to_string ((unsigned long) error) + " (" + std::to_string ((unsigned long) detail) + ")";
    }

    /** WinAnsi text: printable ASCII and Latin-1 kept, anything else (and control characters) "?". */
    std::string latin1 (const std::string& utf8)
    {
        std::string text;
        // Decoding the UTF-8 first makes each code point, not each byte, the unit tested: "é" (two
        // bytes) becomes one byte, "€" becomes "?".
        const auto unicode = juce::String::fromUTF8 (utf8.data(), (int) utf8.size());

        for (auto p = unicode.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;
            // Only 0x20–0x7e and 0xa0–0xff pass through as a single byte; control characters and
            // 0x80–0x9f become '?'.
            text += (c >= 0x20 && c < 0x7f) || (c >= 0xa0 && c <= 0xff) ? (char) c : '?';
        }

        return text;
    }

    std::string withUnit (const std::optional<double>& value, const char* unit)
    {
        // A missing value shows as "-"; -23.04 with "LUFS" gives "-23.0 LUFS".
        return value ? ReportNumbers::oneDecimal (value) + " " + unit : std::string ("-");
    }

    std::string timeOf (juce::int64 utcMs)
    {
        return IsoTime::utcSeconds (utcMs / msPerSecond).toStdString();
    }

    /** One page being drawn. */
    class PageDrawer
    {
    public:
        // Adding the page in the initialiser means each PageDrawer constructed appends one page to
        // the document.
        PageDrawer (HPDF_Doc pdf, HPDF_Font pageFont, const ReportContent& reportContent)
            : page (HPDF_AddPage (pdf)), font (pageFont), content (reportContent)
        {
            HPDF_Page_SetSize (page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_LANDSCAPE);
        }

        void draw (const ReportContent::Panel& panel)
        {
            const auto& source = panel.log->source;
            const auto target = source.target();
            // PDF coordinates grow upwards from the lower left, so y starts below the top edge and
            // falls after each line.
            float y = pageHeight - margin;

            text (margin, y, titleSize, black, "Tarnowell loudness report: source " + std::to_string (source.panel) + ", " + latin1 (source.name));
            y -= paragraphHeight;
            text (margin, y, textSize, black, "From " + timeOf (content.fromUtcMs) + " to " + timeOf (content.toUtcMs)
                                                  + "   (Tarnowell " + JUCE_APPLICATION_VERSION_STRING + ")");
            y -= lineHeight;
            text (margin, y, textSize, black, "Target: " + latin1 (source.targetName) + ", " + ReportNumbers::oneDecimal (target.loudness)
                                                  + " LUFS +/- " + ReportNumbers::oneDecimal (target.tolerance) + " LU, true peak up to "
                                                  + ReportNumbers::oneDecimal (target.truePeakLimit) + " dBTP");
            y -= paragraphHeight;
            text (margin, y, verdictSize, panel.figures.passed() ? passGreen : failRed, "Verdict: " + panel.figures.verdict());
            y -= paragraphHeight;

            // Kept so the programme list starts level with the table's first row while table moves
            // y down.
            const auto tableTop = y;
            table (margin, y, panel.figures, target);
            // plot ignores y and draws in the fixed frame; from 555 the steps above put the
            // table's eight rows at 475 down to 377, and the list reaches at most 321 (ten items
            // and the "more" line), both above the legend at 308.
            programmes (pageWidth / 2.0f, tableTop, panel.programmes);
            plot (*panel.log, target);
        }

    private:
        // Each call sets font, size and fill itself, so calls with different sizes and colours can
        // come in any order.
        void text (float x, float y, float size, Colour colour, const std::string& words)
        {
            HPDF_Page_BeginText (page);
            HPDF_Page_SetFontAndSize (page, font, size);
            HPDF_Page_SetRGBFill (page, colour.r, colour.g, colour.b);
            HPDF_Page_TextOut (page, x, y, words.c_str());
            HPDF_Page_EndText (page);
        }

        void table (float x, float& y, const ReportFigures& figures, const LoudnessTarget& target)
        {
            // The same widened short-term band that the figures' in-band share was judged against.
            const auto band = ReportNumbers::oneDecimal (target.toleranceFor (LoudnessTarget::Reading::shortTerm));
            const std::pair<std::string, std::string> rows[] = {
                { "Integrated loudness", withUnit (figures.integrated, "LUFS") },
                { "Loudness range", withUnit (figures.loudnessRange, "LU") },
                { "Maximum true peak", withUnit (figures.maxTruePeak, "dBTP") },
                { "Maximum short-term", withUnit (figures.maxShortTerm, "LUFS") },
                { "Maximum momentary", withUnit (figures.maxMomentary, "LUFS") },
                { "Short-term within +/- " + band + " LU",
                  figures.shortTermInBandShare ? ReportNumbers::oneDecimal (*figures.shortTermInBandShare * 100.0) + " %" : std::string ("-") },
                { "Seconds logged", std::to_string (figures.seconds) },
                { "Outage seconds", std::to_string (figures.outageSeconds) },
            };

            for (const auto& [label, value] : rows)
            {
                text (x, y, textSize, black, label);
                text (x + tableValueOffset, y, textSize, black, value);
                y -= lineHeight;
            }
        }

        void programmes (float x, float y, const std::vector<ReportContent::ProgrammeFigures>& list)
        {
            if (list.empty())
                return;

            text (x, y, textSize, black, "Programmes");

            for (std::size_t i = 0; i < list.size() && i < mostProgrammesListed; ++i)
            {
                const auto& item = list[i];
                y -= lineHeight;
                text (x, y, smallSize, black, latin1 (item.programme.name) + "  " + timeOf (item.programme.startMs) + " to "
                                                  + timeOf (item.programme.endMs) + "  " + withUnit (item.figures.integrated, "LUFS")
                                                  + "  " + item.figures.verdict());
            }

            if (list.size() > mostProgrammesListed)
                text (x, y - lineHeight, smallSize, grey, "and " + std::to_string (list.size() - mostProgrammesListed) + " more");
        }

        float xOf (juce::int64 utcSecond) const
        {
            // Maps a UTC second linearly across the plot by the fraction of the range elapsed: a
            // range of 0 to 86,400,000 ms puts second 43,200 at 0.5, x = 70 + 0.5 × 732 = 436. The
            // clamp pins seconds outside the range to the frame's edges.
            const auto span = (double) (content.toUtcMs - content.fromUtcMs) / msPerSecond;
            const auto at = ((double) utcSecond - (double) content.fromUtcMs / msPerSecond) / span;
            return plotLeft + (float) std::clamp (at, 0.0, 1.0) * (plotRight - plotLeft);
        }

        static float yOf (double db)
        {
            // Example: -23 dB gives (-23 + 60) / 65 ≈ 0.569, so y ≈ 50 + 0.569 × 250 ≈ 192; values
            // outside -60 to 5 are pinned to the frame.
            const auto at = (std::clamp (db, ReportPdf::plotLowestDb, ReportPdf::plotHighestDb) - ReportPdf::plotLowestDb)
                            / (ReportPdf::plotHighestDb - ReportPdf::plotLowestDb);
            return plotBottom + (float) at * (plotTop - plotBottom);
        }

        void fill (float x0, float y0, float x1, float y1, Colour colour)
        {
            HPDF_Page_SetRGBFill (page, colour.r, colour.g, colour.b);
            // At least narrowestFill wide, so a column whose two ends map to the same x, e.g. both
            // clamped to an edge, still paints.
            HPDF_Page_Rectangle (page, x0, y0, std::max (x1 - x0, narrowestFill), y1 - y0);
            HPDF_Page_Fill (page);
        }

        void line (float x0, float y0, float x1, float y1, Colour colour, float width)
        {
            HPDF_Page_SetRGBStroke (page, colour.r, colour.g, colour.b);
            HPDF_Page_SetLineWidth (page, width);
            HPDF_Page_MoveTo (page, x0, y0);
            HPDF_Page_LineTo (page, x1, y1);
            HPDF_Page_Stroke (page);
        }

        /** A plot column: the lowest and highest short-term reading, the highest true peak and
            whether any second had an outage. */
        struct Column
        {
            std::optional<double> lowestShortTerm, highestShortTerm, highestTruePeak;
            bool outage = false;
        };

        std::vector<Column> columns (const PanelLog& log) const
        {
            const auto first = (content.fromUtcMs / msPerSecond);
            // Rounds up to whole minutes: a 90-second range gives (90 + 59) / 60 = 2 columns; a
            // range under a second truncates to 0 and the max below still gives one column.
            const auto count = (std::size_t) (((content.toUtcMs - content.fromUtcMs) / msPerSecond + ReportPdf::secondsPerPlotColumn - 1)
                                              / ReportPdf::secondsPerPlotColumn);
            std::vector<Column> result (std::max<std::size_t> (count, 1));

            for (const auto& second : log.getSeconds())
            {
                // Seconds before the range fall into column 0 and those past its end into the last
                // column, so none is dropped; e.g. first 1,000 and time 1,125 give 125 / 60 =
                // column 2.
                const auto index = std::min ((std::size_t) std::max<juce::int64> (0, (second.time - first) / ReportPdf::secondsPerPlotColumn),
                                             result.size() - 1);
                auto& column = result[index];
                // One second with an outage shades its whole minute.
                column.outage = column.outage || second.outage;

                if (const auto shortTerm = PanelLog::valueOf (second.shortTerm))
                {
                    // As in a running max, the first reading sets both the lowest and the highest.
                    column.lowestShortTerm = std::min (*shortTerm, column.lowestShortTerm.value_or (*shortTerm));
                    column.highestShortTerm = std::max (*shortTerm, column.highestShortTerm.value_or (*shortTerm));
                }

                if (const auto peak = PanelLog::valueOf (second.truePeak))
                    column.highestTruePeak = std::max (*peak, column.highestTruePeak.value_or (*peak));
            }

            return result;
        }

        void plot (const PanelLog& log, const LoudnessTarget& target)
        {
            const auto columnList = columns (log);
            const auto first = content.fromUtcMs / msPerSecond;
            // Column i covers [columnStart(i), columnStart(i + 1)); the last column's end may pass
            // the range, and xOf then clamps it to plotRight.
            const auto columnStart = [first] (std::size_t i) { return first + (juce::int64) i * ReportPdf::secondsPerPlotColumn; };

            // Drawing order sets the layering: outage shading and the target band go first, so
            // grid, bars and peaks paint over them.
            for (std::size_t i = 0; i < columnList.size(); ++i)
                if (columnList[i].outage)
                    fill (xOf (columnStart (i)), plotBottom, xOf (columnStart (i + 1)), plotTop, outageGrey);

            const auto band = target.toleranceFor (LoudnessTarget::Reading::shortTerm);
            // The band spans the target loudness ± the short-term band, e.g. -23 ± 5 gives -28 to
            // -18 LUFS.
            fill (plotLeft, yOf (target.loudness - band), plotRight, yOf (target.loudness + band), bandGreen);

            for (auto db = ReportPdf::plotLowestDb; db <= ReportPdf::plotHighestDb; db += gridStepDb)
            {
                line (plotLeft, yOf (db), plotRight, yOf (db), gridGrey, gridLine);
                // Each label sits axisLabelOffset left of the frame, lowered by textBaselineDrop
                // to centre on its grid line.
                text (plotLeft - axisLabelOffset, yOf (db) - textBaselineDrop, smallSize, grey, ReportNumbers::oneDecimal (db));
            }

            line (plotLeft, yOf (target.truePeakLimit), plotRight, yOf (target.truePeakLimit), peakRed, limitLine);

            for (std::size_t i = 0; i < columnList.size(); ++i)
            {
                const auto& column = columnList[i];
                const auto x = (xOf (columnStart (i)) + xOf (columnStart (i + 1))) / 2.0f;

                if (column.lowestShortTerm)
                    line (x, yOf (*column.lowestShortTerm) - barOverhang, x, yOf (*column.highestShortTerm) + barOverhang, shortTermBlue, barWidth);
            }

            // Joins neighbouring columns' highest peaks from centre to centre; a column without a
            // true peak breaks the line on both sides.
            for (std::size_t i = 1; i < columnList.size(); ++i)
            {
                const auto& before = columnList[i - 1];
                const auto& now = columnList[i];

                if (before.highestTruePeak && now.highestTruePeak)
                    line ((xOf (columnStart (i - 1)) + xOf (columnStart (i))) / 2.0f, yOf (*before.highestTruePeak),
                          (xOf (columnStart (i)) + xOf (columnStart (i + 1))) / 2.0f, yOf (*now.highestTruePeak), peakRed, peakLine);
            }

            // The frame is stroked after the content, so it lies over shading and bars at the
            // edges.
            HPDF_Page_SetRGBStroke (page, black.r, black.g, black.b);
            HPDF_Page_SetLineWidth (page, frameLine);
            HPDF_Page_Rectangle (page, plotLeft, plotBottom, plotRight - plotLeft, plotTop - plotBottom);
            HPDF_Page_Stroke (page);

            // In whole seconds, from the same truncated start as the columns.
            const auto span = content.toUtcMs / msPerSecond - first;

            for (int tick = 0; tick <= timeTicks; ++tick)
            {
                // Multiplying before the integer division spaces ticks evenly: a span of 86,400 s
                // puts one every 14,400 s.
                const auto at = first + span * tick / timeTicks;
                line (xOf (at), plotBottom, xOf (at), plotBottom - tickLength, black, frameLine);
                const auto label = IsoTime::utcSeconds (at).toStdString();   // "YYYY-MM-DDThh:mm:ssZ"
                // Minutes ("12-14T01:05"), or seconds too when the ticks are closer than a minute.
                const auto words = label.substr (5, span / timeTicks < secondsPerMinute ? 14 : 11) + " UTC";
                // The size is set before measuring, because TextWidth measures with the page's
                // current font and size.
                HPDF_Page_SetFontAndSize (page, font, smallSize);
                const auto width = HPDF_Page_TextWidth (page, words.c_str());
                // Centred under its tick, but clamped inside the margins, so the first and last
                // labels shift inwards.
                text (std::clamp (xOf (at) - width / 2.0f, margin, pageWidth - margin - width), plotBottom - timeLabelDrop, smallSize, black, words);
            }

            text (plotLeft, plotTop + legendRise, smallSize, shortTermBlue, "Short-term loudness, LUFS (lowest to highest each minute)");
            text (plotLeft + legendSpacing, plotTop + legendRise, smallSize, peakRed, "True peak, dBTP (highest each minute; line: limit)");
            // Three legend entries, legendSpacing apart above the frame, each in the colour of
            // what it names.
            text (plotLeft + 2 * legendSpacing, plotTop + legendRise, smallSize, grey, "Green: target band; grey: outage");
        }

        HPDF_Page page;
        HPDF_Font font;
        // Held by reference: each drawer lives only inside make's loop, while the content it draws
        // stays alive.
        const ReportContent& content;
    };
}

std::optional<std::string> ReportPdf::make (const ReportContent& content, std::string& problem)
{
    problem.clear();
    // HPDF_Free as the deleter frees the document on every return path below.
    std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, void (*) (HPDF_Doc)> pdf (HPDF_New (onError, &problem), [] (HPDF_Doc d) { HPDF_Free (d); });

    if (pdf == nullptr)
    {
        problem = "libharu could not start";
        return std::nullopt;
    }

    HPDF_SetCompressionMode (pdf.get(), HPDF_COMP_ALL);
    HPDF_SetInfoAttr (pdf.get(), HPDF_INFO_CREATOR, "Tarnowell " JUCE_APPLICATION_VERSION_STRING);
    HPDF_SetInfoAttr (pdf.get(), HPDF_INFO_TITLE, "Tarnowell loudness report");
    // A failure to get the font reaches `problem` through onError, which the check after drawing
    // catches.
    const auto font = HPDF_GetFont (pdf.get(), fontName, fontEncoding);

    for (const auto& panel : content.panels)
        PageDrawer (pdf.get(), font, content).draw (panel);

    // Any libharu error raised while drawing fails the report, even when saving succeeds.
    if (! problem.empty() || HPDF_SaveToStream (pdf.get()) != HPDF_OK)
        return std::nullopt;

    // Sizes the buffer to the stream and rewinds it, then reads it; `size` goes in as the buffer's
    // length and comes back as the count read.
    std::string bytes (HPDF_GetStreamSize (pdf.get()), '\0');
    auto size = (HPDF_UINT32) bytes.size();
    HPDF_ResetStream (pdf.get());

    const auto read = HPDF_ReadFromStream (pdf.get(), (HPDF_BYTE*) bytes.data(), &size);

    // Reading up to the end of the stream may report HPDF_STREAM_EOF, which still counts as
    // success.
    if (read != HPDF_OK && read != HPDF_STREAM_EOF)
        return std::nullopt;

    // Trims the buffer to the bytes actually read.
    bytes.resize (size);
    return bytes;
}
