/*
 * Checks the suite's pictures pixel by pixel, both on their own and against a fresh rendering of
 * their SVG sources. A global environment creates the Qt application before the first test runs,
 * because pixmaps need one. The table kResources, with paths and 1x sizes, feeds the scale test,
 * the folder check, the comparison with the sources and the plugin check, so a new picture needs a
 * row there. Other tests name single skin pieces or programs and check how they stretch, meet or
 * stay clear. Colours are compared through SameColour, which allows for small rounding
 * differences.
 */
#include "art/Art.h"
#include "art/ArtSvg.h"
#include "testsupport/SavedEnvironment.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QSet>
#include <QSvgRenderer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Static because QGuiApplication keeps a reference to argc and uses argv for as long as it
        // lives, which is well past the end of this method.
        static int argc = 1;
        static char name[] = "art_tests";
        static char *argv[] = {name, nullptr};
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            // Set for the whole program, and put back as it was when it ends.
            static carddesk::testing::SavedEnvironment platform{};
            platform.set("QT_QPA_PLATFORM", "offscreen");
        }
        // Qt allows one application object per process. If one already exists, app_ stays null and
        // TearDown deletes nothing, so this class frees only what it created.
        if (!QCoreApplication::instance())
            app_ = new QGuiApplication(argc, argv);
    }
    void TearDown() override
    {
        delete app_;
        app_ = nullptr;
    }

private:
    QGuiApplication *app_ = nullptr;
};

// Runs during static initialisation, so the environment is registered before the tests start.
// GoogleTest takes ownership of the object and deletes it; the pointer kept here must not be
// deleted.
const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

struct Resource {
    const char *path;
    QSize size;  // 1x, pixels
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Resource. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Resource &r, std::ostream *os)
{
    *os << r.path;
}

// Every picture the programs may ask for, at the size README.md gives.
const std::vector<Resource> kResources = {
    {":/icons/sorrel.svg", {256, 256}},     {":/icons/finch.svg", {256, 256}},    {":/icons/linnet.svg", {256, 256}},
    {":/icons/wren.svg", {256, 256}},       {":/icons/heron.svg", {256, 256}},    {":/icons/ports.svg", {256, 256}},
    {":/skin/title.svg", {487, 25}},        {":/skin/title_deco.svg", {62, 25}},  {":/skin/btn_min.svg", {16, 25}},
    {":/skin/btn_max.svg", {16, 25}},       {":/skin/btn_restore.svg", {16, 25}}, {":/skin/btn_close.svg", {16, 25}},
    {":/skin/corner_tl.svg", {6, 25}},      {":/skin/corner_tr.svg", {6, 25}},    {":/skin/corner_bl.svg", {10, 10}},
    {":/skin/corner_br.svg", {10, 10}},     {":/skin/border_left.svg", {3, 378}}, {":/skin/border_right.svg", {3, 378}},
    {":/skin/border_bottom.svg", {475, 3}}, {":/skin/background.svg", {120, 24}},
};

// The ratio is fixed at 1.0, so the size asked for and the pixel coordinates used by the tests are
// the same units. A picture that fails to draw comes back as a null image.
QImage Render(const QString &path, QSize size)
{
    return carddesk::RenderSvg(path, size, 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Each channel may differ by up to 2, alpha included: 100 and 102 match, 100 and 103 do not. This
// absorbs the rounding of scaling and of premultiplied alpha.
bool SameColour(QRgb a, QRgb b)
{
    const auto near = [](int x, int y) { return std::abs(x - y) <= 2; };
    return near(qRed(a), qRed(b)) && near(qGreen(a), qGreen(b)) && near(qBlue(a), qBlue(b)) &&
           near(qAlpha(a), qAlpha(b));
}

class EveryResource : public ::testing::TestWithParam<Resource> {};

TEST_P(EveryResource, RendersAtOneAndTwoTimesScale)
{
    const Resource &r = GetParam();
    const QString path = QString::fromLatin1(r.path);

    QSvgRenderer renderer(path);
    ASSERT_TRUE(renderer.isValid());
    // The drawing's own units are 1x pixels, so its pixel grid is the screen's.
    EXPECT_EQ(renderer.viewBox().size(), r.size);

    // For the 487 x 25 title, ratio 2.0 has to give 974 x 50 device pixels while the
    // device-independent size remains 487 x 25.
    for (const qreal dpr : {1.0, 2.0}) {
        const QPixmap pm = carddesk::RenderSvg(path, r.size, dpr);
        ASSERT_FALSE(pm.isNull()) << "dpr " << dpr;
        EXPECT_EQ(pm.size(), r.size * dpr);
        EXPECT_EQ(pm.devicePixelRatio(), dpr);
        EXPECT_EQ(pm.deviceIndependentSize().toSize(), r.size);

        const QImage img = pm.toImage().convertToFormat(QImage::Format_ARGB32);
        // A picture can load with the right size and still be blank, so at least one pixel must
        // have some alpha. Both loops stop at the first one found.
        bool painted = false;
        for (int y = 0; y < img.height() && !painted; ++y)
            for (int x = 0; x < img.width() && !painted; ++x)
                painted = qAlpha(img.pixel(x, y)) > 0;
        EXPECT_TRUE(painted) << "nothing drawn at dpr " << dpr;
    }
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique.
// The folder becomes a prefix: ":/icons/finch.svg" gives "icon_finch" and ":/skin/title.svg" gives
// "skin_title".
std::string ResourceTestName(const ::testing::TestParamInfo<Resource> &param)
{
    const QString path = QString::fromLatin1(param.param.path);
    return (path.startsWith(QLatin1String(":/icons")) ? "icon_" : "skin_") +
           QFileInfo(path).completeBaseName().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Art, EveryResource, ::testing::ValuesIn(kResources), ResourceTestName);

TEST(Art, ResourceFolderHoldsExactlyTheListedPictures)
{
    // The folders are listed by path below, without going through ArtPixmap or ProgramIcon, so the
    // resources have to be registered here first.
    carddesk::InitArtResources();
    QSet<QString> listed, present;
    for (const Resource &r : kResources)
        listed.insert(QString::fromLatin1(r.path));
    for (const QString &dir : {QStringLiteral(":/icons"), QStringLiteral(":/skin")})
        for (const QString &name : QDir(dir).entryList(QDir::Files))
            present.insert(dir + u'/' + name);
    // Comparing whole sets catches both directions: a picture added without a row in kResources,
    // and a row whose picture is gone.
    EXPECT_EQ(present, listed);
}

TEST(Art, AbsentBrokenOrUnsizedPicturesGiveNullPixmaps)
{
    // This name is well formed, so it gets as far as the table of renderings and is not found
    // there. The empty source below is turned down earlier, by PictureName.
    EXPECT_TRUE(carddesk::RenderSvg(QStringLiteral(":/skin/no_such.svg"), {16, 16}, 1.0).isNull());
    EXPECT_TRUE(carddesk::RenderSvg(QString(), {16, 16}, 1.0).isNull());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A path on disk starts with neither resource folder, so PictureName gives it an empty name
    // and the result is null. The folder path below takes the same route.
    const QString broken = dir.filePath(QStringLiteral("broken.svg"));
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\"><rect width=");
    }
    EXPECT_TRUE(carddesk::RenderSvg(broken, {16, 16}, 1.0).isNull());
    EXPECT_TRUE(carddesk::RenderSvg(dir.path(), {16, 16}, 1.0).isNull());  // a folder

    // The same picture draws at 16 x 25 in other tests, so each null below comes from the size or
    // the ratio. ArtDevicePixels rejects them all before any rendering is looked up.
    const QString good = QStringLiteral(":/skin/btn_close.svg");
    EXPECT_TRUE(carddesk::RenderSvg(good, {0, 25}, 1.0).isNull());
    EXPECT_TRUE(carddesk::RenderSvg(good, {16, -1}, 1.0).isNull());
    EXPECT_TRUE(carddesk::RenderSvg(good, {16, 25}, 0.0).isNull());
    EXPECT_TRUE(carddesk::RenderSvg(good, {16, 25}, -2.0).isNull());
    EXPECT_TRUE(carddesk::RenderSvg(good, {16, 25}, std::numeric_limits<qreal>::quiet_NaN()).isNull());
    EXPECT_TRUE(carddesk::RenderSvg(good, {16, 25}, std::numeric_limits<qreal>::infinity()).isNull());
    // A side of 1048576 is over kMaxArtSide (16384). At four bytes a pixel the image would
    // otherwise take 4 TiB.
    EXPECT_TRUE(carddesk::RenderSvg(good, {1 << 20, 1 << 20}, 1.0).isNull());
}

TEST(Art, ProgramIconsExistForEveryProgramOnly)
{
    for (const char *program : {"sorrel", "finch", "linnet", "wren", "heron", "ports"}) {
        const QIcon icon = carddesk::ProgramIcon(QString::fromLatin1(program));
        ASSERT_FALSE(icon.isNull()) << program;
        // ArtIconEngine has to return exactly the side asked for, not merely the nearest size it
        // has.
        for (const int side : {16, 32, 256}) {
            const QPixmap pm = icon.pixmap(QSize(side, side));
            EXPECT_EQ(pm.size(), QSize(side, side)) << program << ' ' << side;
        }
    }
    // "nosuch" and "FINCH" are plain names but miss the lookup, which is case-sensitive. The
    // others are refused by IsPlainName, being empty or holding a dot or slash, so no name can
    // reach a picture outside the icons.
    for (const char *other : {"", "nosuch", "FINCH", "../skin/title", "finch.svg", "finch/"})
        EXPECT_TRUE(carddesk::ProgramIcon(QString::fromLatin1(other)).isNull()) << other;
}

// The strips are stretched along one axis by the window; every line across
// the stretch must stay one colour, or the stretch would smear a detail.
TEST(Art, StretchedStripsStayUniformAlongTheirStretch)
{
    struct Strip {
        const char *path;
        QSize stretched;
        bool horizontal;
    };
    for (const Strip &s :
         {Strip{":/skin/title.svg", {1213, 25}, true}, Strip{":/skin/border_bottom.svg", {1190, 3}, true},
          Strip{":/skin/border_left.svg", {3, 997}, false}, Strip{":/skin/border_right.svg", {3, 997}, false}}) {
        const QImage img = Render(QString::fromLatin1(s.path), s.stretched);
        // Also guards the loops below: a null image has size 0 x 0, and reading its pixels would
        // be out of range.
        ASSERT_EQ(img.size(), s.stretched) << s.path;
        // A line runs along the stretch. The 1213 x 25 title has 25 lines of 1213 pixels; the 3 x
        // 997 border has 3 lines of 997.
        const int lines = s.horizontal ? img.height() : img.width();
        const int along = s.horizontal ? img.width() : img.height();
        for (int i = 0; i < lines; ++i) {
            // Every pixel is compared with the start of its line, not with its neighbour. A slow
            // gradient of 1 per pixel would pass between neighbours but fails here at the third
            // step.
            const QRgb first = s.horizontal ? img.pixel(0, i) : img.pixel(i, 0);
            for (int j = 1; j < along; ++j) {
                const QRgb here = s.horizontal ? img.pixel(j, i) : img.pixel(i, j);
                ASSERT_TRUE(SameColour(first, here)) << s.path << " line " << i << " at " << j;
            }
        }
    }
}

// Where two pictures meet in the window, the pixels on either side of the
// seam have to continue each other.
TEST(Art, NeighbouringPiecesMeetWithoutASeam)
{
    const QImage title = Render(QStringLiteral(":/skin/title.svg"), {487, 25});
    const QImage deco = Render(QStringLiteral(":/skin/title_deco.svg"), {62, 25});
    const QImage tl = Render(QStringLiteral(":/skin/corner_tl.svg"), {6, 25});
    const QImage tr = Render(QStringLiteral(":/skin/corner_tr.svg"), {6, 25});
    const QImage bl = Render(QStringLiteral(":/skin/corner_bl.svg"), {10, 10});
    const QImage br = Render(QStringLiteral(":/skin/corner_br.svg"), {10, 10});
    const QImage left = Render(QStringLiteral(":/skin/border_left.svg"), {3, 378});
    const QImage right = Render(QStringLiteral(":/skin/border_right.svg"), {3, 378});
    const QImage bottom = Render(QStringLiteral(":/skin/border_bottom.svg"), {475, 3});

    for (int y = 0; y < 25; ++y) {
        // The corner is 6 wide, so column 5 is its last, and it touches column 0 of the title.
        EXPECT_TRUE(SameColour(tl.pixel(5, y), title.pixel(0, y))) << "title-left row " << y;
        // The right end sits next to the button panel on the face rows and
        // next to the strip's own frame above it.
        const QRgb beside = qAlpha(deco.pixel(61, y)) ? deco.pixel(61, y) : title.pixel(486, y);
        EXPECT_TRUE(SameColour(tr.pixel(0, y), beside)) << "panel-right row " << y;
    }
    // The borders are 3 pixels thick and line up with the outer edge of each corner. On the right
    // that means columns 3 to 5 of the 6-wide top corner and 7 to 9 of the 10-wide bottom one; the
    // bottom border meets rows 7 to 9. Rows 24 and 377 and column 474 are the last of their
    // pieces.
    for (int x = 0; x < 3; ++x) {
        EXPECT_TRUE(SameColour(tl.pixel(x, 24), left.pixel(x, 0))) << "left border top col " << x;
        EXPECT_TRUE(SameColour(tr.pixel(3 + x, 24), right.pixel(x, 0))) << "right border top col " << x;
        EXPECT_TRUE(SameColour(bl.pixel(x, 0), left.pixel(x, 377))) << "left border bottom col " << x;
        EXPECT_TRUE(SameColour(br.pixel(7 + x, 0), right.pixel(x, 377))) << "right border bottom col " << x;
        EXPECT_TRUE(SameColour(bl.pixel(9, 7 + x), bottom.pixel(0, x))) << "bottom border left row " << x;
        EXPECT_TRUE(SameColour(br.pixel(0, 7 + x), bottom.pixel(474, x))) << "bottom border right row " << x;
    }
}

// The title buttons lie on the strip and its frame: their top three rows and
// their last row stay clear so the frame lines run on underneath.
TEST(Art, TitleButtonsLeaveTheFrameLinesClear)
{
    for (const char *name : {"btn_min", "btn_max", "btn_restore", "btn_close", "title_deco"}) {
        const QString path = QStringLiteral(":/skin/%1.svg").arg(QLatin1String(name));
        const QSize size = QString::fromLatin1(name) == u"title_deco" ? QSize(62, 25) : QSize(16, 25);
        const QImage img = Render(path, size);
        // Alpha must be exactly 0 here, without the tolerance of SameColour, since even a faint
        // pixel would tint the frame line below.
        for (const int y : {0, 1, 2, 24})
            for (int x = 0; x < img.width(); ++x)
                ASSERT_EQ(qAlpha(img.pixel(x, y)), 0) << name << " at " << x << ',' << y;
    }
}

// What the programs draw is what the sources draw: every picture at its 1x
// and 2x size, and the stretched pieces at sizes no rendering has, against
// the SVG source rendered now at the same size.
TEST(Art, DrawnPicturesMatchTheirSourcesAtEverySizeUsed)
{
    struct Case {
        const char *path;
        QSize size;
    };
    std::vector<Case> cases;
    for (const Resource &r : kResources)
        cases.push_back({r.path, r.size});
    // Only the bare program name is stored; the loop below recognises it by the missing colon and
    // builds the resource path.
    for (const char *icon : {"sorrel", "finch", "linnet", "wren", "heron", "ports"})
        for (const int side : {16, 24, 32, 48, 64, 128})
            cases.push_back({icon, {side, side}});
    // Lengths both above and below the drawn ones (487, 475 and 378), so that stretching and
    // shrinking are both compared. The thickness stays as drawn, which lets NearestRendering pick
    // a rendering that needs scaling along one axis only.
    cases.push_back({":/skin/title.svg", {1213, 25}});
    cases.push_back({":/skin/title.svg", {300, 25}});
    cases.push_back({":/skin/border_bottom.svg", {1190, 3}});
    cases.push_back({":/skin/border_left.svg", {3, 997}});
    cases.push_back({":/skin/border_right.svg", {3, 120}});

    for (const Case &c : cases) {
        QString path = QString::fromLatin1(c.path);
        if (!path.startsWith(u':'))
            path = QStringLiteral(":/icons/%1.svg").arg(path);  // a program's name
        for (const qreal dpr : {1.0, 2.0}) {
            // A 128 icon at ratio 2.0 needs 256 pixels and is still compared; the 256 icon would
            // need 512, which is enlarged and cannot match a fresh drawing closely.
            if (path.startsWith(QLatin1String(":/icons")) && dpr > 1 && c.size.width() > 128)
                continue;  // icons are rendered up to 256 device pixels
            const QImage drawn =
                carddesk::ArtPixmap(path, c.size, dpr).toImage().convertToFormat(QImage::Format_ARGB32);
            const QImage source =
                carddesk::RenderSvgSourceImage(path, c.size, dpr).convertToFormat(QImage::Format_ARGB32);
            // Checked first because two null images have equal sizes and no pixels to loop over,
            // so the case would pass without comparing anything.
            ASSERT_FALSE(source.isNull()) << qPrintable(path);
            ASSERT_EQ(drawn.size(), source.size()) << qPrintable(path) << " dpr " << dpr;
            for (int y = 0; y < source.height(); ++y)
                for (int x = 0; x < source.width(); ++x)
                    ASSERT_TRUE(SameColour(drawn.pixel(x, y), source.pixel(x, y)))
                        << qPrintable(path) << ' ' << c.size.width() << 'x' << c.size.height() << " dpr " << dpr
                        << " at " << x << ',' << y;
        }
    }
}

// Drawing the artwork must not cost a program the image-format plugins (each
// of them asked whether it reads a PNG, libjpeg and the SVG module with them)
// nor the SVG icon engine.
TEST(Art, DrawingTheArtworkLoadsNoImagePlugin)
{
    for (const Resource &r : kResources)
        ASSERT_FALSE(carddesk::ArtPixmap(QString::fromLatin1(r.path), r.size, 1.0).isNull()) << r.path;
    // Adds a stretched width at ratio 2.0, 1400 x 50 device pixels, so that scaling is exercised
    // as well as plain reading.
    ASSERT_FALSE(carddesk::ArtPixmap(QStringLiteral(":/skin/title.svg"), {700, 25}, 2.0).isNull());
    for (const char *program : {"sorrel", "finch", "linnet", "wren", "heron", "ports"}) {
        const QIcon icon = carddesk::ProgramIcon(QString::fromLatin1(program));
        // Disabled takes the other branch of ArtIconEngine::pixmap, where the toolkit derives the
        // look from a temporary QIcon.
        for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled})
            ASSERT_FALSE(icon.pixmap(QSize(32, 32), mode).isNull()) << program;
    }
    // A loaded plugin appears here as a mapped file, so this must come after the drawing above.
    // The list covers the whole process, including whatever earlier tests loaded. Only the plugin
    // folders are searched for, because this program uses the SVG module itself to render the
    // sources.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        EXPECT_EQ(line.find("/imageformats/"), std::string::npos) << line;
        EXPECT_EQ(line.find("/iconengines/"), std::string::npos) << line;
    }
}

}  // namespace
