/*
 * Words the cache's size, asks before a move, sends folders to the Trash and measures what is
 * left. After a confirmation, moveConfirmed() sets busyKind and trash() clears on a worker; its
 * posted message starts a measurement, and cacheMeasured() ends the busy state. Clearing and
 * measuring share the one `job`, so starting either first drops whatever is running. What a worker
 * needs is read on the message thread and captured by value.
 */
#include "ui/panels/settings/SettingsPage.h"

#include "core/settings/DataFolders.h"
#include "core/settings/SettingsFile.h"
#include "jobs/CacheCleaner.h"
#include "jobs/StemSource.h"
#include "platform/process/RevealFolder.h"
#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/Palette.h"

#include <cmath>

namespace rev::ui
{
namespace
{
bool isBusySource (SourceState::State state)
{
    return state == SourceState::State::armed || state == SourceState::State::recording || state == SourceState::State::processing;
}

void appendOnce (std::vector<juce::File>& list, const juce::File& f)
{
    // Empty files are skipped and duplicates dropped, so a result and its pieces can name the same
    // folder without repeating it in the keep list.
    if (f != juce::File() && std::find (list.begin(), list.end(), f) == list.end())
        list.push_back (f);
}
} // namespace

juce::String SettingsPage::sizeText (juce::int64 bytes)
{
    // allBytes and trackBytes start at -1, so a size asked for before the first measurement reads
    // "?".
    if (bytes < 0)
        return "?";
    const double m = static_cast<double> (bytes) / 1048576.0;
    // The unit is chosen before rounding: 1023.5 MB is still under the limit and prints as "1024
    // MB", while exactly 1024 MB prints as "1.0 GB".
    if (m >= 1024.0)
        return juce::String (m / 1024.0, 1) + " GB";
    return juce::String (static_cast<juce::int64> (std::nearbyint (m))) + " MB";
}

juce::String SettingsPage::cacheFolderText() const
{
    auto path = cacheFolder().getFullPathName();
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();
    if (home.isNotEmpty() && path.startsWith (home))
        path = "~" + path.substring (home.length());
    return path + "\nWhere processed audio is saved.";
}

juce::String SettingsPage::confirmBody() const
{
    if (confirmKind == 1)
        return "This moves " + sizeText (trackBytes) + ". The track plays as recorded until you " + (model.isAra() ? "process" : "record")
               + " it again.";
    return "This moves " + sizeText (allBytes) + ", everything except what is open now. Other projects will need recording or processing again.";
}

void SettingsPage::refreshCacheControls()
{
    const bool sourceBusy = isBusySource (model.sourceState().state);
    // A busy source withdraws only the question about this track; the one about everything stays,
    // because trashAll() spares what is open.
    if (sourceBusy && confirmKind == 1)
        confirmKind = 0;
    // Each button hides only during its own kind of move; during the other kind it stays visible
    // but disabled, as busyKind is not 0.
    clearTrackButton.setVisible (busyKind != 1);
    clearTrackButton.setEnabled (trackCount > 0 && busyKind == 0 && !sourceBusy);
    clearAllButton.setVisible (busyKind != 2);
    clearAllButton.setEnabled (allCount > 0 && busyKind == 0);
    const bool wasVisible = confirm.isVisible();
    confirm.setVisible (confirmKind != 0);
    // Refreshes repeat on the timer, so the overlay is laid out and raised only when it goes from
    // hidden to shown; false leaves the keyboard focus where it is.
    if (confirm.isVisible() && !wasVisible)
    {
        confirm.setBounds (getLocalBounds());
        confirm.toFront (false);
    }
}

void SettingsPage::measureCacheNow()
{
    job.reset();
    const auto cache = cacheFolder();
    const auto trackFolders = model.trackCacheFolders();
    const bool ara = model.isAra();
    juce::WeakReference<SettingsPage> page (this);
    auto flag = alive;
    job = std::make_unique<OwnedJob> ("Corvane cache size", [cache, trackFolders, ara, page, flag] (OwnedJob::State& worker)
                                      {
        const auto figures = CacheCleaner (cache).measure (trackFolders, worker.cancel);
        if (worker.isCancelled())
            return;
        const CacheReport report{ figures.all.bytes, figures.track.bytes, figures.all.count, figures.track.count, ara };
        juce::MessageManager::callAsync ([page, flag, report]
                                         {
            // The message can run after the page is gone, so both checks come before any use of
            // it.
            if (flag->load())
                if (auto* p = page.get())
                    p->cacheMeasured (report); }); });
}

void SettingsPage::cacheMeasured (const CacheReport& report)
{
    allBytes = report.allBytes;
    allCount = report.allCount;
    trackBytes = report.trackBytes;
    trackCount = report.trackCount;
    const auto refused = notMovedText (notMoved);
    allText = (allCount > 0 ? sizeText (allBytes) + " (" + juce::String (allCount) + (allCount == 1 ? " song or recording)" : " songs and recordings)")
                            : juce::String ("Empty"))
              + "\n" + (notMovedKind == 2 ? refused : juce::String ("Everything Corvane has saved on this computer."));
    trackText = (trackCount > 0 ? sizeText (trackBytes) : juce::String (report.isAra ? "Nothing processed yet" : "Nothing recorded yet")) + "\n"
                + (notMovedKind == 1 ? refused : juce::String (report.isAra ? "What Corvane processed on this track." : "This track's recordings and processed audio."));
    // Only here does a move stop being busy, so the buttons come back together with the new
    // figures.
    busyKind = 0;
    refresh();
}

void SettingsPage::noteNotMoved (int folders, int kind)
{
    notMoved = folders;
    // With no folders left behind the kind becomes 0, and cacheMeasured() then writes the ordinary
    // second line in both rows.
    notMovedKind = folders > 0 ? kind : 0;
}

void SettingsPage::showCacheFolder()
{
    const auto folder = cacheFolder();
    if (services.revealFolder)
        services.revealFolder (folder);
    else
        platform::revealFolder (folder.getFullPathName().toStdString());
}

void SettingsPage::moveConfirmed()
{
    if (confirmKind == 1)
    {
        // The busy state is set and shown before the model releases its folders, so neither clear
        // button is enabled while the move runs.
        busyKind = 1;
        confirmKind = 0;
        refresh();
        trash (model.releaseTrackCache(), false, {});
    }
    else if (confirmKind == 2)
    {
        trashAll();
    }
}

void SettingsPage::trashAll()
{
    auto keep = model.cacheKeepFolders();
    // Besides the model's own list, the folder of the current result and of each piece that has a
    // source is spared. The list must be complete before trash() starts, as the worker gets a
    // copy.
    if (const auto result = model.sourceState().result)
    {
        appendOnce (keep, result->folder());
        for (const auto& piece : result->pieces())
            if (piece.source != nullptr)
                appendOnce (keep, piece.source->folder());
    }
    busyKind = 2;
    confirmKind = 0;
    refresh();
    trash ({}, true, std::move (keep));
}

void SettingsPage::trash (std::vector<juce::File> folders, bool everything, std::vector<juce::File> keep)
{
    job.reset();
    // The count of an earlier move is forgotten here, not after a measurement, so its note stays
    // in the row until the next move.
    notMoved = 0;
    notMovedKind = 0;
    const auto cache = cacheFolder();
    juce::WeakReference<SettingsPage> page (this);
    auto flag = alive;
    const int kind = everything ? 2 : 1;
    job = std::make_unique<OwnedJob> ("Corvane cache clear", [cache, folders, everything, keep, page, flag, kind] (OwnedJob::State& worker)
                                      {
        const auto done = CacheCleaner (cache).clear (folders, everything, keep, worker.cancel);
        // A cancelled clearing posts nothing; whoever dropped the job is responsible for the next
        // measurement.
        if (worker.isCancelled())
            return;
        juce::MessageManager::callAsync ([page, flag, done, kind]
                                         {
            if (!flag->load())
                return;
            if (auto* p = page.get())
            {
                // The count is noted first because the report of the measurement started next
                // builds its row text from it.
                p->noteNotMoved (done.notMoved, kind);
                p->measureCacheNow();
            } }); });
}

void SettingsPage::chooseCacheFolder()
{
    juce::WeakReference<SettingsPage> page (this);
    auto chosen = [page] (const juce::File& folder)
    {
        if (auto* p = page.get())
            p->useCacheFolder (folder);
    };
    if (services.chooseFolder)
    {
        services.chooseFolder (cacheFolder(), chosen);
        return;
    }
    // The chooser is a member because an asynchronous dialog needs its object alive until the
    // callback has run.
    chooser = std::make_unique<juce::FileChooser> ("Choose where Corvane keeps its analyses", cacheFolder(), juce::String());
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [chosen] (const juce::FileChooser& c)
                          { chosen (c.getResult()); });
}

void SettingsPage::useCacheFolder (const juce::File& chosen)
{
    // A cancelled dialog yields an empty path and ends here; a folder that does not exist yet is
    // created, and a failure leaves the setting as it was.
    if (chosen.getFullPathName().isEmpty() || !(chosen.isDirectory() || chosen.createDirectory().wasOk()))
        return;
    auto& settings = SettingsFile::instance();
    // Choosing the default folder removes the key instead of storing its path, so the setting
    // exists only for a folder that differs from the default.
    if (chosen.getFullPathName().equalsIgnoreCase (appDataFolder().getChildFile ("Cache").getFullPathName()))
        settings.removeValue ("cacheFolder");
    else
        settings.setValue ("cacheFolder", chosen.getFullPathName());
    measureCacheNow();
    canvas.repaint();
}

//==================================================================================================
juce::Rectangle<int> SettingsPage::Confirm::box() const
{
    // A box of 460 by 172 around the centre; mouseDown() repeats its half sizes, 230 and 86, and
    // must change with it.
    return { getWidth() / 2 - 230, getHeight() / 2 - 86, 460, 172 };
}

void SettingsPage::Confirm::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (colour (Palette::background, 0xb8));
    const auto b = box().toFloat();
    g.setColour (colour (Palette::raised));
    g.fillRoundedRectangle (b, 10.0f);
    g.setColour (colour (Palette::text, 0x2b));
    // The half-pixel inset and the size smaller by 1 keep the one-pixel outline inside the box.
    g.drawRoundedRectangle (b.getX() + 0.5f, b.getY() + 0.5f, 459.0f, 171.0f, 10.0f, 1.0f);
    g.setColour (colour (Palette::text));
    g.setFont (font (archivoSemiBold, 15.5f));
    g.drawText (page.confirmKind == 1 ? "Move this track's audio to the Trash?" : "Move all Corvane audio to the Trash?", w / 2 - 208, h / 2 - 66, 416, 22,
                juce::Justification::centredLeft, true);
    g.setColour (colour (Palette::textSoft));
    g.setFont (font (archivoRegular, 14.0f));
    g.drawFittedText (page.confirmBody(), w / 2 - 208, h / 2 - 36, 416, 44, juce::Justification::topLeft, 2, 1.0f);
}

void SettingsPage::Confirm::resized()
{
    const int w = getWidth(), h = getHeight();
    // Both buttons share the 416 between the box's margins of 22. If the move button's ideal width
    // is 110 it takes 122, leaving 286 after the gap of 8; a cancel button of 60 takes 72 and ends
    // 8 before the move button.
    const int m = std::min (page.moveButton.idealWidth() + 12, 416);
    page.moveButton.setBounds (w / 2 + 208 - m, h / 2 + 36, m, 30);
    const int d = std::max (0, 416 - m - 8);
    const int n = std::min (d, page.cancelButton.idealWidth() + 12);
    page.cancelButton.setBounds (w / 2 - 208 + d - n, h / 2 + 36, n, 30);
}

void SettingsPage::Confirm::mouseDown (const juce::MouseEvent& e)
{
    const int w = getWidth(), h = getHeight();
    const auto p = e.getPosition();
    // Right and bottom edges are exclusive: on a page of 1240 by 818 the box covers x 390 to 849
    // and y 323 to 494, and a press there leaves the question open.
    if (p.x < w / 2 - 230 || p.x >= w / 2 + 230 || p.y < h / 2 - 86 || p.y >= h / 2 + 86)
    {
        page.confirmKind = 0;
        page.refresh();
    }
}
} // namespace rev::ui
