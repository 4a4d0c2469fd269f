// Paints the window's artwork: page backgrounds, waiting frames, the history
// plus sign and the window icon. Every caption is painted inside the rectangle
// of the transparent button that the window lays over it, so the two must be
// changed together.
//
//   kiro_artwork <fonts folder> <output folder>
//
// The output is committed under app/resources/images; run the generator again
// after changing a picture (scripts: cmake --build ... --target artwork).

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRect>
#include <QString>
#include <QTextStream>

#include <cstdio>

namespace
{
const QColor kBlue(0, 118, 178);
const QColor kDarkBlue(0, 84, 132);
const QColor kLightBlue(74, 169, 217);
const QColor kWhite(255, 255, 255);
const QColor kInk(40, 48, 56);

// Filled in by main before anything is painted: font() reads the two family names and save() the
// output folder.
QString gMedium;
QString gBold;
QString gOut;

// Sizes are in pixels, not points, so captions keep their size whatever resolution the platform
// reports. The weight is set as well as the family, since two font files can share one family
// name.
QFont font(bool bold, int pixelSize)
{
    QFont f(bold ? gBold : gMedium);
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

QImage canvas(int w, int h, const QColor& fill)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so the fill is needed even for a transparent canvas.
    img.fill(fill);
    return img;
}

// Render hints belong to one painter and not to the image, so each function that opens a painter
// calls this again, also on an image that page() has already painted.
void setup(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

bool save(const QImage& img, const QString& name, const char* format = "PNG")
{
    const QString path = gOut + "/" + name;
    // The format is passed on explicitly and not left to the file name. A failure is printed here,
    // and the caller only has to collect the result.
    if (!img.save(path, format)) {
        std::fprintf(stderr, "artwork: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// The contactless waves of the word mark: three arcs opening to the right.
void waves(QPainter& p, QPointF origin, qreal unit, const QColor& colour)
{
    QPen pen(colour, unit * 0.28, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    for (int i = 1; i <= 3; ++i) {
        // The radii grow in equal steps: a unit of 10 gives 5.5, 11 and 16.5 with a pen 2.8 wide.
        const qreal r = unit * 0.55 * i;
        // drawArc counts in sixteenths of a degree from three o'clock, so this runs from -45 to
        // +45 degrees.
        p.drawArc(QRectF(origin.x() - r, origin.y() - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
    }
}

// Word mark: "kiro" in bold lower case with the waves after it, centred in `area`.
void wordMark(QPainter& p, const QRect& area, const QColor& colour)
{
    const int size = area.height() * 3 / 4;
    QFont f = font(true, size);
    f.setLetterSpacing(QFont::PercentageSpacing, 96);
    p.setFont(f);
    // Measured after the letter spacing is set, so that the advance below includes it.
    const QFontMetrics fm(f);
    const int textWidth = fm.horizontalAdvance("kiro");
    const qreal unit = size * 0.5;
    // Reserves 2.2 units for the waves: they start 0.35 after the text, the outer radius is 1.65
    // and half the pen adds 0.14, which makes 2.14. A change to waves() has to be carried over
    // here, or the mark is no longer centred.
    const int total = textWidth + int(unit * 2.2);
    const int x = area.x() + (area.width() - total) / 2;
    // drawText takes a baseline and not a top edge; adding the capital height before halving
    // centres the letters in the area.
    const int baseline = area.y() + (area.height() + fm.capHeight()) / 2;
    p.setPen(colour);
    p.drawText(x, baseline, "kiro");
    waves(p, QPointF(x + textWidth + unit * 0.35, baseline - fm.xHeight() * 0.55), unit, colour);
}

void caption(QPainter& p, const QRect& r, const QString& text, const QColor& colour, int pixelSize, bool bold = true,
             int align = Qt::AlignCenter)
{
    // The font and pen stay set on the painter afterwards. Line feeds in the text break the line,
    // but long text wraps only if the caller passes Qt::TextWordWrap.
    p.setFont(font(bold, pixelSize));
    p.setPen(colour);
    p.drawText(r, align, text);
}

// Top of every page: the blue ground and the word mark.
QImage page()
{
    // The rectangles of the pages are given in pixels of this 270 x 480 image.
    QImage img = canvas(270, 480, kBlue);
    // Declared after the image so that it is destroyed first; a paint device must outlive its
    // painter.
    QPainter p(&img);
    setup(p);
    // a faint lighter band behind the word mark
    QLinearGradient g(0, 0, 0, 140);
    g.setColorAt(0, QColor(18, 136, 196));
    // The gradient ends in the ground colour exactly where the band stops, at 140, so no edge
    // shows.
    g.setColorAt(1, kBlue);
    p.fillRect(QRect(0, 0, 270, 140), g);
    wordMark(p, QRect(40, 36, 190, 60), kWhite);
    return img;
}

void panel(QPainter& p, const QRect& r)
{
    // Leaves the painter without a pen and with a white brush; text drawn afterwards needs its own
    // pen, which caption() sets.
    p.setPen(Qt::NoPen);
    p.setBrush(kWhite);
    p.drawRoundedRect(QRectF(r), 14, 14);
}

void back(QPainter& p, const QRect& r)
{
    caption(p, r, "Volver", kWhite, 11, true, Qt::AlignLeft | Qt::AlignVCenter);
}

// --- tile icons (drawn inside a 50 x 44 box) ---------------------------------

void iconHandCard(QPainter& p, QRectF box, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // card
    p.save();
    // The card is drawn around its own origin, moved into place and turned 18 degrees
    // counter-clockwise. The save and restore around it keep the hand upright.
    p.translate(box.center().x() + 4, box.top() + 14);
    p.rotate(-18);
    p.drawRoundedRect(QRectF(-16, -10, 30, 19), 3, 3);
    p.setBrush(kWhite);
    p.drawRect(QRectF(-12, -5, 9, 6));
    p.restore();
    // hand: palm and thumb
    QPainterPath hand;
    // The outline is given as offsets from the box edges, so the hand moves with the box.
    hand.moveTo(box.left() + 6, box.bottom() - 2);
    hand.lineTo(box.left() + 6, box.top() + 26);
    hand.quadTo(box.left() + 14, box.top() + 20, box.left() + 26, box.top() + 24);
    hand.lineTo(box.left() + 38, box.top() + 24);
    hand.quadTo(box.left() + 43, box.top() + 27, box.left() + 38, box.top() + 30);
    hand.lineTo(box.left() + 26, box.top() + 31);
    hand.lineTo(box.left() + 44, box.top() + 31);
    hand.quadTo(box.left() + 48, box.top() + 35, box.left() + 42, box.top() + 38);
    hand.lineTo(box.left() + 18, box.bottom() - 2);
    hand.closeSubpath();
    p.setBrush(c);
    p.drawPath(hand);
}

void coin(QPainter& p, QPointF centre, qreal r, const QColor& c)
{
    p.setPen(QPen(c, 2));
    // The white fill hides what lies beneath, so the order in which an icon draws its coin decides
    // what is covered.
    p.setBrush(kWhite);
    p.drawEllipse(centre, r, r);
    // The sign scales with the coin and is cut to whole pixels: a radius of 11 gives 14 and one of
    // 9 gives 11.
    p.setFont(font(true, int(r * 1.3)));
    p.drawText(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), Qt::AlignCenter, "$");
}

void iconMagnifier(QPainter& p, QRectF box, const QColor& c)
{
    // The coin comes first and the lens is drawn over it without a fill, so the coin shows through
    // the ring where the two overlap.
    coin(p, QPointF(box.left() + 18, box.top() + 28), 11, c);
    p.setPen(QPen(c, 4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(box.left() + 30, box.top() + 16), 11, 11);
    // Starts 8 right and 8 down from the centre of the lens, about 11.3 away, so the handle
    // touches the ring of radius 11.
    p.drawLine(QPointF(box.left() + 38, box.top() + 24), QPointF(box.left() + 47, box.top() + 34));
}

void iconClockCoin(QPainter& p, QRectF box, const QColor& c)
{
    const QPointF centre(box.left() + 22, box.top() + 21);
    p.setPen(QPen(c, 3));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, 17, 17);
    p.setPen(QPen(c, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(centre, centre + QPointF(0, -10));
    p.drawLine(centre, centre + QPointF(8, 4));
    // Drawn last, because its white disc has to cover the part of the clock's rim that it
    // overlaps.
    coin(p, QPointF(box.left() + 40, box.top() + 34), 9, c);
}

void iconGear(QPainter& p, QRectF box, const QColor& c)
{
    const QPointF centre = box.center();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    for (int i = 0; i < 8; ++i) {
        // Saved and restored on each turn so that each tooth is rotated from the upright position;
        // without it the angles and shifts would add up.
        p.save();
        p.translate(centre);
        p.rotate(i * 45);
        // A tooth reaches from 20 to 10 above the centre, inside the body of radius 14 drawn next,
        // so no gap shows between them.
        p.drawRoundedRect(QRectF(-4, -20, 8, 10), 1.5, 1.5);
        p.restore();
    }
    p.drawEllipse(centre, 14, 14);
    // The hole is painted white and not cut out, so it matches only a white tile.
    p.setBrush(kWhite);
    p.drawEllipse(centre, 6, 6);
}

// One white tile with its icon and two-line caption, filling the button's rectangle.
void tile(QPainter& p, const QRect& r, const QString& text, void (*icon)(QPainter&, QRectF, const QColor&), bool faded)
{
    p.save();
    if (faded) {
        // The opacity applies to the tile, its icon and its caption alike; the restore at the end
        // keeps it from reaching the next tile.
        p.setOpacity(0.45);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(kWhite);
    p.drawRoundedRect(QRectF(r), 10, 10);
    const QColor ink = kBlue;
    // Centres the 50 wide box: a tile of 102 leaves 26 on each side. Dividing by 2.0 keeps the
    // half pixel of an odd width.
    icon(p, QRectF(r.x() + (r.width() - 50) / 2.0, r.y() + 10, 50, 44), ink);
    // The icon ends at 10 + 44 = 54, and the caption starts 4 below it. For a tile 95 high it gets
    // 33 pixels, which leaves 4 free at the bottom.
    caption(p, QRect(r.x() + 4, r.y() + 58, r.width() - 8, r.height() - 62), text, ink, 12, true,
            Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap);
    p.restore();
}

QImage mainMenu(bool inactive)
{
    QImage img = page();
    QPainter p(&img);
    setup(p);
    // Only the two upper tiles follow the flag; the lower two are drawn at full strength in both
    // pictures.
    tile(p, QRect(23, 186, 102, 95), "Acreditar cargas", iconHandCard, inactive);
    tile(p, QRect(145, 186, 102, 95), "Consultar saldo", iconMagnifier, inactive);
    tile(p, QRect(23, 300, 102, 94), "Cargas acreditadas", iconClockCoin, false);
    // The accented letters are read as UTF-8 when the literal becomes a QString, so the source has
    // to stay in that encoding.
    tile(p, QRect(145, 300, 102, 94), "Configuración", iconGear, false);
    caption(p, QRect(22, 430, 80, 14), "Acerca de...", kWhite, 11, true, Qt::AlignLeft | Qt::AlignVCenter);
    caption(p, QRect(203, 430, 46, 14), "Ayuda", kWhite, 11, true, Qt::AlignRight | Qt::AlignVCenter);
    return img;
}

QImage resultado(bool withBack)
{
    QImage img = page();
    QPainter p(&img);
    setup(p);
    panel(p, QRect(22, 186, 225, 207));
    // The two result pictures differ only in this caption.
    if (withBack) {
        back(p, QRect(22, 430, 44, 14));
    }
    return img;
}

// A card held over the reader, for the bring-card page.
void cardOnReader(QPainter& p, const QRect& area)
{
    // reader
    p.setPen(Qt::NoPen);
    p.setBrush(kDarkBlue);
    // QRect::bottom() is y + height - 1, so for the area from 240 with height 150 it is 389 and
    // the reader spans 355 to 385.
    p.drawRoundedRect(QRectF(area.x() + 30, area.bottom() - 34, area.width() - 60, 30), 8, 8);
    p.setBrush(kLightBlue);
    p.drawEllipse(QPointF(area.x() + area.width() - 46, area.bottom() - 19), 4, 4);
    // card, tilted, with waves
    p.save();
    // Drawn after the reader so that the lower edge of the card lies over it. The origin is moved
    // to the card before the turn, so it tilts in place.
    p.translate(area.center().x(), area.bottom() - 62);
    p.rotate(-10);
    p.setBrush(kBlue);
    p.drawRoundedRect(QRectF(-48, -28, 96, 58), 6, 6);
    p.setFont(font(true, 18));
    p.setPen(kWhite);
    p.drawText(QRectF(-44, -26, 70, 30), Qt::AlignLeft | Qt::AlignVCenter, "kiro");
    // Ends the tilt before the waves are drawn, so they open straight to the right.
    p.restore();
    waves(p, QPointF(area.center().x() + 22, area.bottom() - 96), 9, kBlue);
}

QImage aproxime()
{
    QImage img = page();
    QPainter p(&img);
    setup(p);
    panel(p, QRect(22, 150, 225, 250));
    caption(p, QRect(32, 160, 205, 70), "Acercá tu KIRO\nal dispositivo", kBlue, 19, true);
    cardOnReader(p, QRect(32, 240, 205, 150));
    back(p, QRect(22, 430, 44, 14));
    return img;
}

QImage ayuda()
{
    QImage img = page();
    QPainter p(&img);
    setup(p);
    panel(p, QRect(16, 112, 238, 306));
    caption(p, QRect(26, 118, 218, 26), "Ayuda", kBlue, 18, true);
    const QString text =
        "Para consultar el saldo o acreditar cargas, elegí la operación en el menú principal y "
        "luego acercá tu KIRO al dispositivo.\n\n"
        "En \"Cargas acreditadas\" se muestran las últimas diez operaciones realizadas con este programa.\n\n"
        "El programa funciona únicamente con el dispositivo LUMETRA del sistema KIRO.\n\n"
        "Las cargas se compran antes por redes de cobranza bancarias, aplicaciones de teléfono o "
        "banca por internet.\n\n"
        "La computadora necesita acceso a internet.";
    // Small type and word wrap fit the text into 214 x 264 pixels; a longer text needs its size or
    // this rectangle checked again.
    caption(p, QRect(28, 148, 214, 264), text, kInk, 10, false, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap);
    back(p, QRect(22, 430, 44, 14));
    return img;
}

QImage acercaDe()
{
    QImage img = page();
    QPainter p(&img);
    setup(p);
    panel(p, QRect(22, 150, 225, 230));
    caption(p, QRect(32, 162, 205, 28), "Acerca de...", kBlue, 18, true);
    caption(p, QRect(36, 200, 197, 40), "Desarrollado por\nVantoria Sistemas", kInk, 12, true);
    caption(p, QRect(36, 250, 197, 120),
            "Esta aplicación se utiliza para consultar saldos y acreditar cargas electrónicas "
            "en las tarjetas del sistema KIRO.",
            kInk, 11, false, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap);
    back(p, QRect(22, 430, 44, 14));
    return img;
}

QImage configuration()
{
    QImage img = page();
    QPainter p(&img);
    setup(p);
    // a slightly darker sheet behind the fields
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 100, 152));
    // The sheet ends at 426 and the captions start at 430, so their white text stands on the
    // page's blue ground.
    p.drawRoundedRect(QRectF(10, 124, 250, 302), 10, 10);
    back(p, QRect(20, 430, 45, 14));
    caption(p, QRect(98, 430, 83, 16), "Restablecer", kWhite, 11, true);
    caption(p, QRect(199, 430, 56, 16), "Guardar", kWhite, 11, true, Qt::AlignRight | Qt::AlignVCenter);
    return img;
}

QImage historico()
{
    QImage img = page();
    QPainter p(&img);
    setup(p);
    back(p, QRect(22, 430, 45, 13));
    return img;
}

QImage waiting(int squares)
{
    QImage img = canvas(279, 71, Qt::transparent);
    QPainter p(&img);
    setup(p);
    const int side = 45;
    const int gap = 30;
    // Centres the row: three sides and two gaps take 195 of 279, which leaves 42 at each end and
    // puts the squares at 42, 117 and 192.
    const int left = (279 - (3 * side + 2 * gap)) / 2;
    for (int i = 0; i < 3; ++i) {
        const QRectF r(left + i * (side + gap), (71 - side) / 2.0, side, side);
        // The first `squares` squares are filled and the rest are faint outlines, so 0 gives
        // outlines only and 3 a full row.
        if (i < squares) {
            p.setPen(Qt::NoPen);
            p.setBrush(kBlue);
        } else {
            p.setPen(QPen(QColor(0, 118, 178, 70), 3));
            p.setBrush(Qt::NoBrush);
        }
        // Drawn in by half of the 3 pixel pen, so the outline stays inside its 45 pixel square.
        p.drawRoundedRect(r.adjusted(1.5, 1.5, -1.5, -1.5), 6, 6);
    }
    return img;
}

QImage plus()
{
    QImage img = canvas(40, 40, Qt::transparent);
    QPainter p(&img);
    setup(p);
    p.setPen(Qt::NoPen);
    p.setBrush(kLightBlue);
    // Both bars are centred on 20, 20 and share one opaque colour, so their overlap does not show.
    p.drawRoundedRect(QRectF(13, 2, 14, 36), 4, 4);
    p.drawRoundedRect(QRectF(2, 13, 36, 14), 4, 4);
    return img;
}

QImage icon(int size)
{
    QImage img = canvas(size, size, Qt::transparent);
    QPainter p(&img);
    setup(p);
    // The icon is laid out on a grid of 315 and scaled as a whole, word mark included. The divisor
    // must stay a floating value: 256 / 315 in integers would be 0.
    const qreal s = size / 315.0;
    p.scale(s, s);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawRoundedRect(QRectF(8, 48, 299, 219), 30, 30);
    p.setBrush(kDarkBlue);
    p.drawRect(QRectF(8, 200, 299, 24));
    wordMark(p, QRect(30, 80, 255, 100), kWhite);
    return img;
}

bool addFont(const QString& path, QString& family)
{
    // Gives -1 when the file cannot be loaded. The family name is taken from the loaded font, as
    // QFont looks fonts up by family and not by file; on failure `family` is left as it was.
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0 || QFontDatabase::applicationFontFamilies(id).isEmpty()) {
        std::fprintf(stderr, "artwork: cannot load font %s\n", qPrintable(path));
        return false;
    }
    family = QFontDatabase::applicationFontFamilies(id).first();
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    // The platform is read when the application object is built, so it has to be set before that.
    // "offscreen" lets the generator run without a display, and a value already set is respected.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    // Counted after the application object exists, because it removes the options Qt handles
    // itself, such as -platform, from argc.
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <fonts folder> <output folder>\n", argv[0]);
        return 2;
    }
    const QString fonts = QString::fromLocal8Bit(argv[1]);
    gOut = QString::fromLocal8Bit(argv[2]);
    if (!addFont(fonts + "/Lato-Medium.ttf", gMedium) || !addFont(fonts + "/Lato-Bold.ttf", gBold)) {
        return 1;
    }
    // The result is not looked at: if the folder cannot be made, the saves below fail and print
    // their paths.
    QDir().mkpath(gOut);

    bool ok = true;
    // With &= the call on the right is made even when ok is already false, so one failed picture
    // does not stop the others and each failure is printed.
    ok &= save(mainMenu(false), "BackgroundMainMenuFull.png");
    ok &= save(mainMenu(true), "BackgroundMainMenuInactivo.png");
    ok &= save(resultado(true), "Resultado.png");
    ok &= save(resultado(false), "resultadoUpdateFirmware.png");
    ok &= save(aproxime(), "KiroAproxime.png");
    ok &= save(ayuda(), "Ayuda.png");
    ok &= save(acercaDe(), "AcercaDe.png");
    ok &= save(configuration(), "Configuration.png");
    ok &= save(historico(), "Historico.png");
    for (int i = 0; i < 4; ++i) {
        // The files are numbered from 1 while the filled squares start at 0: waiting1.png has none
        // filled and waiting4.png has three.
        ok &= save(waiting(i), QString("waiting%1.png").arg(i + 1));
    }
    ok &= save(plus(), "BotonMas.png");
    ok &= save(icon(315), "icono.png");
    // The ICO format holds at most 256 pixels a side, so the icon is painted again at that size
    // and the 315 picture is not reused.
    ok &= save(icon(256), "icono.ico", "ICO");
    return ok ? 0 : 1;
}
