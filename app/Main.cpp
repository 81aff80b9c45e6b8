#include "app/TarnowellApplication.h"

START_JUCE_APPLICATION (TarnowellApplication)
