// The proxy must draw exactly what Fusion draws, and without loading the
// image-format plugins. Each case runs in a process of its own (one test
// program, cases started one by one), so what is mapped is what this case
// loaded.
#include "platform/forms/StylePictures.h"
#include "testsupport/AppBootstrap.h"

#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <gtest/gtest.h>

#include <memory>

namespace {

// True when a mapped file's path contains /imageformats/, the folder Qt loads such plugins from. A
// maps file that cannot be opened gives false as well.
bool ImageFormatPluginLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/imageformats/");
}

// Builds the same window for either style, so two grabs can differ only in how the style draws a
// titled, an untitled and a checkable box.
QImage GrabGroupBoxes(QStyle *style)
{
    QWidget window;
    window.setStyle(style);
    auto *layout = new QHBoxLayout(&window);
    auto *titled = new QGroupBox(QStringLiteral("Numbers"));
    titled->setLayout(new QHBoxLayout);
    titled->layout()->addWidget(new QLabel(QStringLiteral("No.")));
    auto *untitled = new QGroupBox;
    untitled->setLayout(new QHBoxLayout);
    untitled->layout()->addWidget(new QLabel(QStringLiteral("Port")));
    auto *checkable = new QGroupBox(QStringLiteral("Auto"));
    checkable->setCheckable(true);
    // A style set on a window is not passed on to its children. Without this call the boxes would
    // be drawn by the application's style in both grabs, and the comparison would hold trivially.
    for (QWidget *w :
         {static_cast<QWidget *>(titled), static_cast<QWidget *>(untitled), static_cast<QWidget *>(checkable)}) {
        w->setStyle(style);
        layout->addWidget(w);
    }
    // A fixed size makes the two images comparable pixel by pixel; grab() renders the window
    // without showing it.
    window.resize(420, 120);
    return window.grab().toImage();
}

class StylePictures : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        QApplication::setStyle(QStringLiteral("fusion"));
        carddesk::testing::GuiApp("forms");
    }
};

TEST_F(StylePictures, GroupBoxesLookAsFusionDrawsThemWithoutTheImagePlugins)
{
    // The factory hands ownership to the caller, hence the unique_ptr.
    std::unique_ptr<QStyle> plain(QStyleFactory::create(QStringLiteral("fusion")));
    carddesk::InstallStylePictures(*qApp);
    ASSERT_NE(qobject_cast<QProxyStyle *>(QApplication::style()), nullptr) << "not installed";
    const QImage ours = GrabGroupBoxes(QApplication::style());
    // Checked before plain Fusion draws: a plugin loaded by that second grab would stay mapped and
    // be blamed on the proxy.
    EXPECT_FALSE(ImageFormatPluginLoaded());
    const QImage fusion = GrabGroupBoxes(plain.get());
    ASSERT_EQ(ours.size(), fusion.size());
    EXPECT_TRUE(ours == fusion);
}

TEST_F(StylePictures, MenuBarExtensionArrowIsFusionsOwnWithoutTheImagePlugins)
{
    carddesk::InstallStylePictures(*qApp);
    ASSERT_NE(qobject_cast<QProxyStyle *>(QApplication::style()), nullptr) << "not installed";
    QWidget window;
    auto *bar = new QMenuBar(&window);
    bar->addMenu(QStringLiteral("&File"));
    EXPECT_FALSE(ImageFormatPluginLoaded());

    std::unique_ptr<QStyle> plain(QStyleFactory::create(QStringLiteral("fusion")));
    const QIcon ours = QApplication::style()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
    const QIcon fusion = plain->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
    // Sizes are compared first because the loop walks Fusion's list alone and would miss a size
    // found only in ours.
    ASSERT_EQ(ours.availableSizes(), fusion.availableSizes());
    for (const QSize size : fusion.availableSizes())
        EXPECT_TRUE(ours.pixmap(size).toImage() == fusion.pixmap(size).toImage()) << size.width();
}

}  // namespace
