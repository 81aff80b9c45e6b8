// The main of the benchmarks that need JUCE's message manager (components, decoders): the
// benchmarks run while a JUCE GUI initialiser is held.
#include "ui/ProgramLookAndFeel.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const ProgramLookAndFeel::Scoped lookAndFeel;   // paints with the program's typeface
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
