#include "testing/PrivateHome.h"
#include "ui/gallery/GalleryPage.h"
#include "ui/shell/look/LookAndFeel.h"

#include <iostream>

// Paints every gallery page at scale 1 and 2 into <folder>/<page>@1x.png and @2x.png, for a person
// to look at; the folder is the first argument, else the build folder's gallery/. Fails (exit 1)
// when a page can't be written.
namespace
{
bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    if (!stream.openedOk() || !png.writeImageToStream (image, stream))
        return false;
    stream.flush();
    return stream.getStatus().wasOk();
}

int writePages (const juce::File& folder)
{
    rev::ui::FakeModel model (rev::ui::FakeModel::Backing::sceneAndHistory);
    rev::ui::gallery::GalleryContext context{ model };
    for (const auto& page : rev::ui::gallery::galleryPages())
    {
        const auto board = page.build (context);
        for (const int scale : { 1, 2 })
        {
            const auto image = board->createComponentSnapshot (board->getLocalBounds(), true, static_cast<float> (scale));
            const auto file = folder.getChildFile (juce::String (page.name) + "@" + juce::String (scale) + "x.png");
            if (!writePng (image, file))
            {
                std::cerr << "corvane_gallery: can't write " << file.getFullPathName() << "\n";
                return 1;
            }
            std::cout << file.getFullPathName() << "\n";
        }
    }
    return 0;
}

int writeGallery (const juce::File& folder)
{
    if (!folder.createDirectory())
    {
        std::cerr << "corvane_gallery: can't make " << folder.getFullPathName() << "\n";
        return 1;
    }
    // Every page's components are gone before the look that draws their stock parts.
    rev::ui::LookAndFeel look;
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    const auto status = writePages (folder);
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return status;
}
} // namespace

int main (int argc, char** argv)
{
    // The pages show what a fresh home holds (no user presets, no favourites) and never write
    // into the person's own folders.
    const rev::testing::PrivateHome home;
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]) : juce::File (CORVANE_GALLERY_DIR);
    return writeGallery (folder);
}
