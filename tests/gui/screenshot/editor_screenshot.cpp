// Renders the edition's editor at its opening size, as a window shows it, to a PNG file:
//   <edition>_editor_screenshot <output.png>
// Needs an X server (tools/screenshots.sh runs it under tools/with-display.sh).
#include "gui/ReverbAudioProcessorEditor.h"

#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: " << argv[0] << " <output.png>" << std::endl;
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI framework;
    ReverbAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
    editor->addToDesktop(0);
    editor->setVisible(true);
    // The room view reads the parameters on its first tick; the progress bars theirs.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(400);

    const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    const juce::File output = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    output.deleteFile();
    juce::FileOutputStream stream(output);
    juce::PNGImageFormat png;
    const bool written = stream.openedOk() && png.writeImageToStream(image, stream);

    processor.editorBeingDeleted(editor.get());
    editor.reset();
    if (!written)
    {
        std::cerr << "cannot write " << output.getFullPathName() << std::endl;
        return 1;
    }
    std::cout << output.getFullPathName() << ": " << image.getWidth() << " x " << image.getHeight()
              << std::endl;
    return 0;
}
