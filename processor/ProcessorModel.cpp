#include "processor/ProcessorModel.h"

#include "processor/CorvaneProcessor.h"

namespace rev::ui
{
ProcessorModel::ProcessorModel (CorvaneProcessor& processorToShow) noexcept
    : processor (processorToShow)
{
}

SourceState ProcessorModel::sourceState()
{
    JUCE_ASSERT_MESSAGE_THREAD
    SourceState state;
    const auto file = processor.session().importedFile();
    if (file != juce::File())
        state.name = file.getFileNameWithoutExtension();
    return state;
}
} // namespace rev::ui
