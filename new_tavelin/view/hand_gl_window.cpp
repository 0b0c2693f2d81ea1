#include "view/hand_gl_window.h"

#include "core/hand_frame_store.h"
#include "core/text_table.h"

#include <QCoreApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QPainter>
#include <QScreen>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tav {
namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kPitchLimitRad = 1.4f;
constexpr float kWheelZoomStep = 0.95f;
constexpr float kWheelNotch = 120.0f;
constexpr int kOverlayVertexBytes = 96;  // six vertices of x, y, u, v
enum OverlayTexture { kFpsTex, kResetTex, kPlaceholderTex, kAxesLegendTex, kFingerLegendTex, kTimingTex };

const char* const kOverlayVertexShader =
    "#version 330 core\nlayout(location=0) in vec2 a_pos;\nlayout(location=1) in vec2 a_uv;\nout vec2 v_uv;\nvoid "
    "main(){ v_uv=a_uv; gl_Position=vec4(a_pos,0.0,1.0); }\n";
const char* const kOverlayFragmentShader =
    "#version 330 core\nin vec2 v_uv;\nuniform sampler2D u_tex;\nout vec4 frag;\nvoid main(){ "
    "frag=texture(u_tex,v_uv); }\n";


bool forearmReported(const HandFrameSnapshot& s)
{
    return s.channelValid[kSnapshotChannels - 1] || s.forearmPoseValid || s.forearmSensorFitted;
}

}  // namespace

int dataRateHz(std::int32_t leftAdvanced, std::int32_t rightAdvanced, qint64 elapsedMs)
{
    const int active = (leftAdvanced > 0 ? 1 : 0) + (rightAdvanced > 0 ? 1 : 0);
    if (active == 0 || elapsedMs <= 0) {
        return 0;
    }
    const double rate = (std::max(leftAdvanced, 0) + std::max(rightAdvanced, 0)) * 1000.0 /
                        static_cast<double>(elapsedMs) / active;
    if (rate >= 112.0 && rate <= 128.0) {
        return 120;
    }
    return static_cast<int>(std::lround(rate));
}

HandGlWindow::HandGlWindow(QObject* parent)
    : QOpenGLWindow(QOpenGLWindow::NoPartialUpdate), fpsText_(Tavelin::tr("3D -- FPS · 数据 -- Hz"))
{
    setFormat(QSurfaceFormat::defaultFormat());
    if (parent) {
        QObject::setParent(parent);
    }
}

HandGlWindow::~HandGlWindow()
{
    // The base class destroys the context after this object's members are gone: release the
    // OpenGL objects now and keep the context's signal from reaching a half-destroyed window.
    if (QOpenGLContext* c = context()) {
        disconnect(c, &QOpenGLContext::aboutToBeDestroyed, this, &HandGlWindow::releaseGl);
        makeCurrent();
        releaseGl();
        doneCurrent();
    }
}

// --- options ----------------------------------------------------------------------------------

void HandGlWindow::setHandBackOrientation(char hand, bool enabled, bool valid, const std::array<float, 4>& rotation)
{
    renderer_.setHandBackOrientation(hand, enabled, valid, rotation);
}

void HandGlWindow::setShowTxAxes(bool show)
{
    renderer_.setShowTxAxes(show);
    scheduleRepaint();
}

void HandGlWindow::setForearmMode(bool relativeToForearm, bool forearmFollow)
{
    renderer_.setForearmMode(relativeToForearm, forearmFollow);
    scheduleRepaint();
}

void HandGlWindow::setForearmFilterLevel(const QString& level) { renderer_.setForearmFilterLevel(level); }

void HandGlWindow::setBodyFilterLevel(const QString& level) { renderer_.setBodyFilterLevel(level); }

void HandGlWindow::setFingerScale(int finger, float scale)
{
    renderer_.setFingerScale(finger, scale);
    scheduleRepaint();
}

void HandGlWindow::setTrackerPose(char hand, bool spatialOn, bool valid, const std::array<float, 3>& trackerPos,
                                  const std::array<float, 4>& trackerRotation, const std::array<float, 3>& wristPos,
                                  const std::array<float, 3>& offsetPos, bool fallback)
{
    renderer_.setTrackerPose(hand, spatialOn, valid, trackerPos, trackerRotation, wristPos, offsetPos, fallback);
}

void HandGlWindow::setBodyJoints(bool active, const std::vector<std::array<float, 3>>& positions,
                                 const std::vector<int>& parents, const std::vector<QString>& names,
                                 const std::vector<std::array<float, 4>>& rotations)
{
    renderer_.setBodyJoints(active, positions, parents, names, rotations);
}

void HandGlWindow::setViewOptions(const QString& page, bool showAxes, bool showGrid, bool showTrajectory,
                                  const QString& rawStyle, const QString& handStyle, double stretchWeight,
                                  const QString& light, bool showRealCoilPoints)
{
    renderer_.setViewOptions(page, showAxes, showGrid, showTrajectory, rawStyle, handStyle, stretchWeight, light,
                             showRealCoilPoints);
    pageIsRaw_ = page == QLatin1String("raw");
    rawStyleIsSensor_ = rawStyle == QLatin1String("sensor");
    axesLegendShown_ = showAxes;
    overlayDirty_ = true;
    scheduleRepaint();
}

void HandGlWindow::setFpsText(const QString& text)
{
    if (text == fpsText_) {
        return;
    }
    fpsText_ = text;
    overlayDirty_ = true;
    scheduleRepaint();
}

void HandGlWindow::setTimingText(const QString& text)
{
    if (text == timingText_) {
        return;
    }
    timingText_ = text;
    timingDirty_ = true;
    scheduleRepaint();
}

int HandGlWindow::takeDataRate(qint64 elapsedMs)
{
    const std::int32_t left = leftRead_.advanced;
    const std::int32_t right = rightRead_.advanced;
    leftRead_.advanced = 0;
    rightRead_.advanced = 0;
    if (dataRateSpanBroken_) {
        // The next span, counted from now, is whole once the window reads again.
        dataRateSpanBroken_ = !isExposed();
        return 0;
    }
    return dataRateHz(left, right, elapsedMs);
}

void HandGlWindow::restartDataRate()
{
    leftRead_.advanced = 0;
    rightRead_.advanced = 0;
    dataRateSpanBroken_ = false;
}

void HandGlWindow::forgetDataRateBase()
{
    // The first frame read after the return is the new base, so the gap adds nothing.
    leftRead_.haveLast = false;
    rightRead_.haveLast = false;
    leftRead_.advanced = 0;
    rightRead_.advanced = 0;
    dataRateSpanBroken_ = true;
}

void HandGlWindow::scheduleRepaint()
{
    if (ready_ && isExposed() && !isContinuous()) {
        update();
    }
}

void HandGlWindow::updateWhenIdle() { scheduleRepaint(); }

void HandGlWindow::clearFrames()
{
    left_ = HandFrameSnapshot();
    right_ = HandFrameSnapshot();
    leftRead_ = HandReadState();
    rightRead_ = HandReadState();
    renderer_.resetContent();
    overlayDirty_ = true;
    updateWhenIdle();
    updateRenderLoop();
}

QRect HandGlWindow::resetButtonRect() const
{
    return QRect(width() - kResetButtonRightPx, kResetButtonTopPx, kResetButtonSizePx, kResetButtonSizePx);
}

// --- OpenGL -----------------------------------------------------------------------------------

void HandGlWindow::initializeGL()
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context || !context->isValid()) {
        ready_ = false;
        emit initialized(false);
        return;
    }
    const QSurfaceFormat format = context->format();
    if (format.majorVersion() < 3 || (format.majorVersion() == 3 && format.minorVersion() < 3)) {
        ready_ = false;
        emit initialized(false);
        return;
    }
    if (!renderer_.initializeGl()) {
        ready_ = false;
        emit initialized(false);
        return;
    }
    overlayReady_ = initOverlay();
    connect(context, &QOpenGLContext::aboutToBeDestroyed, this, &HandGlWindow::releaseGl);
    ready_ = true;
    overlayDirty_ = true;
    if (!isContinuous() && isExposed()) {
        update();
    }
    updateRenderLoop();
    if (!isContinuous()) {
        update();
    }
    if (const QScreen* s = screen()) {
        qInfo("[viz] canvas screen=%s refresh=%.1f Hz (vsync target)", s->name().toLocal8Bit().constData(),
              s->refreshRate());
    }
    emit initialized(true);
}

void HandGlWindow::releaseGl()
{
    makeCurrent();
    if (overlayReady_) {
        for (unsigned& texture : textures_) {
            if (texture != 0) {
                gl_.glDeleteTextures(1, &texture);
            }
        }
    }
    textures_.fill(0);
    if (overlayVbo_) {
        overlayVbo_->destroy();
    }
    if (overlayVao_) {
        overlayVao_->destroy();
    }
    if (overlayProgram_) {
        overlayProgram_->removeAllShaders();
    }
    overlayVbo_.reset();
    overlayVao_.reset();
    overlayProgram_.reset();
    overlayReady_ = false;
    renderer_.releaseGlResources();
}

void HandGlWindow::resizeGL(int, int)
{
    overlayDirty_ = true;
    updateWhenIdle();
}

void HandGlWindow::readHand(HandId hand, HandFrameSnapshot* displayed, HandReadState* state)
{
    // The store retries a copy the writer overtook, up to three times; the last accepted
    // snapshot stays displayed otherwise.
    if (!frameStore_->read(hand, displayed, &state->lastSeq)) {
        return;
    }
    renderer_.ingestRawFrame(*displayed);
    // A paint still pending when the window went away reads too: its frame must not become the
    // base, or the first count after the return would hold the whole absence.
    if (!isExposed()) {
        return;
    }
    const std::int32_t n = displayed->runtimeSeq;
    if (state->haveLast && n >= state->lastFrame) {
        state->advanced += n - state->lastFrame;
    }
    state->lastFrame = n;
    state->haveLast = true;
}

void HandGlWindow::paintGL()
{
    ++paintCounter_;
    if (!ready_) {
        return;
    }
    if (frameStore_) {
        readHand(HandId::Left, &left_, &leftRead_);
        readHand(HandId::Right, &right_, &rightRead_);
    }
    if (renderer_.hasContent() == noContent_) {
        overlayDirty_ = true;
        updateWhenIdle();
    }
    const bool forearm = forearmReported(left_) || forearmReported(right_);
    if (forearm != forearmPresent_) {
        forearmPresent_ = forearm;
        overlayDirty_ = true;
        updateWhenIdle();
    }
    const qreal ratio = devicePixelRatio();
    const int w = std::max(1, static_cast<int>(std::lround(width() * ratio)));
    const int h = std::max(1, static_cast<int>(std::lround(height() * ratio)));
    renderer_.paint(w, h, left_, right_);
    drawOverlay();
    updateRenderLoop();
}

void HandGlWindow::stopRenderLoop()
{
    if (isContinuous()) {
        disconnect(this, &QOpenGLWindow::frameSwapped, this, nullptr);
        continuous_.store(false, std::memory_order_relaxed);
    }
}

void HandGlWindow::updateRenderLoop()
{
    if (!ready_ || !isExposed()) {
        stopRenderLoop();
        return;
    }
    if (renderer_.hasContent() || dragButton_ != 0) {
        if (!isContinuous()) {
            connect(this, &QOpenGLWindow::frameSwapped, this, qOverload<>(&QPaintDeviceWindow::update),
                    Qt::UniqueConnection);
            continuous_.store(true, std::memory_order_relaxed);
            update();
        }
    } else {
        stopRenderLoop();
    }
}

// --- events -----------------------------------------------------------------------------------

bool HandGlWindow::event(QEvent* event)
{
    if (event->type() == QEvent::Hide) {
        hideEvent(static_cast<QHideEvent*>(event));
    } else if (event->type() == QEvent::ContextMenu) {
        event->accept();
        return true;
    }
    return QOpenGLWindow::event(event);
}

void HandGlWindow::exposeEvent(QExposeEvent* event)
{
    QOpenGLWindow::exposeEvent(event);
    if (!isExposed()) {
        stopRenderLoop();
        forgetDataRateBase();
        return;
    }
    updateRenderLoop();
    if (!isContinuous()) {
        update();
    }
}

void HandGlWindow::hideEvent(QHideEvent*)
{
    stopRenderLoop();
    forgetDataRateBase();
}

void HandGlWindow::pushCamera() { renderer_.setCamera(yaw_, pitch_, zoom_); }

void HandGlWindow::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton && resetButtonRect().contains(pos)) {
        resetPressed_ = true;
        overlayDirty_ = true;
        updateWhenIdle();
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) {
        dragButton_ = event->button() == Qt::LeftButton ? 1 : 2;
        lastMousePos_ = pos;
        updateRenderLoop();
        event->accept();
        return;
    }
    QOpenGLWindow::mousePressEvent(event);
}

void HandGlWindow::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const bool inside = resetButtonRect().contains(pos);
    if (inside != resetHovered_) {
        resetHovered_ = inside;
        overlayDirty_ = true;
        updateWhenIdle();
    }
    setCursor(inside && dragButton_ == 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (resetPressed_) {
        event->accept();
        return;
    }
    if (dragButton_ == 0) {
        QOpenGLWindow::mouseMoveEvent(event);
        return;
    }
    const int dx = pos.x() - lastMousePos_.x();
    const int dy = pos.y() - lastMousePos_.y();
    lastMousePos_ = pos;
    if (dragButton_ == 2) {
        renderer_.panCamera(dx, dy, std::max(width(), 1), std::max(height(), 1));
    } else {
        const float h = static_cast<float>(std::max(height(), 1));
        yaw_ -= static_cast<float>(dx) * kTwoPi / h;
        pitch_ = std::clamp(pitch_ + static_cast<float>(dy) * kTwoPi / h, -kPitchLimitRad, kPitchLimitRad);
        pushCamera();
    }
    event->accept();
}

void HandGlWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && resetPressed_) {
        resetPressed_ = false;
        overlayDirty_ = true;
        updateWhenIdle();
        if (resetButtonRect().contains(event->position().toPoint())) {
            yaw_ = 0.0f;
            pitch_ = 0.0f;
            zoom_ = 1.0f;
            renderer_.resetCamera();
        }
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) {
        dragButton_ = 0;
        updateRenderLoop();
    }
    QOpenGLWindow::mouseReleaseEvent(event);
}

void HandGlWindow::wheelEvent(QWheelEvent* event)
{
    const float notches = static_cast<float>(event->angleDelta().y()) / kWheelNotch;
    zoom_ = std::clamp(zoom_ * std::pow(kWheelZoomStep, notches), HandRenderer::kMinZoom, HandRenderer::kMaxZoom);
    pushCamera();
    if (!isContinuous()) {
        update();
    }
    event->accept();
}

// --- overlay ----------------------------------------------------------------------------------

bool HandGlWindow::initOverlay()
{
    if (!gl_.initializeOpenGLFunctions()) {
        return false;
    }
    overlayProgram_ = std::make_unique<QOpenGLShaderProgram>();
    if (!overlayProgram_->addShaderFromSourceCode(QOpenGLShader::Vertex, kOverlayVertexShader) ||
        !overlayProgram_->addShaderFromSourceCode(QOpenGLShader::Fragment, kOverlayFragmentShader) ||
        !overlayProgram_->link()) {
        return false;
    }
    texUniform_ = overlayProgram_->uniformLocation("u_tex");
    overlayVao_ = std::make_unique<QOpenGLVertexArrayObject>();
    overlayVbo_ = std::make_unique<QOpenGLBuffer>(QOpenGLBuffer::VertexBuffer);
    if (!overlayVao_->create() || !overlayVbo_->create()) {
        return false;
    }
    overlayVao_->bind();
    overlayVbo_->setUsagePattern(QOpenGLBuffer::DynamicDraw);
    overlayVbo_->bind();
    overlayVbo_->allocate(kOverlayVertexBytes);
    gl_.glEnableVertexAttribArray(0);
    gl_.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
    gl_.glEnableVertexAttribArray(1);
    gl_.glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));
    overlayVao_->release();
    overlayVbo_->release();
    gl_.glGenTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
    for (unsigned texture : textures_) {
        gl_.glBindTexture(GL_TEXTURE_2D, texture);
        gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    gl_.glBindTexture(GL_TEXTURE_2D, 0);
    return true;
}

void HandGlWindow::uploadImage(int textureIndex, const QImage& image)
{
    if (image.isNull()) {
        return;
    }
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    gl_.glBindTexture(GL_TEXTURE_2D, textures_[textureIndex]);
    gl_.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl_.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, rgba.width(), rgba.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     rgba.constBits());
}

void HandGlWindow::drawOverlayQuad(int textureIndex, const QRect& rect)
{
    if (textures_[textureIndex] == 0 || rect.isEmpty()) {
        return;
    }
    const float w = static_cast<float>(std::max(width(), 1));
    const float h = static_cast<float>(std::max(height(), 1));
    const float x0 = 2.0f * rect.left() / w - 1.0f;
    const float x1 = 2.0f * (rect.right() + 1) / w - 1.0f;
    const float y0 = 1.0f - 2.0f * (rect.bottom() + 1) / h;
    const float y1 = 1.0f - 2.0f * rect.top() / h;
    const float vertices[24] = {x0, y0, 0, 1, x1, y0, 1, 1, x1, y1, 1, 0,
                                x0, y0, 0, 1, x1, y1, 1, 0, x0, y1, 0, 0};
    overlayVbo_->bind();
    overlayVbo_->write(0, vertices, sizeof vertices);
    gl_.glActiveTexture(GL_TEXTURE0);
    gl_.glBindTexture(GL_TEXTURE_2D, textures_[textureIndex]);
    overlayProgram_->setUniformValue(texUniform_, 0);
    gl_.glDrawArrays(GL_TRIANGLES, 0, 6);
}

void HandGlWindow::drawOverlay()
{
    if (!overlayReady_) {
        return;
    }
    if (overlayDirty_) {
        rebuildOverlay();
        if (overlayReady_) {
            uploadImage(kFpsTex, fpsBadge_.image);
            uploadImage(kResetTex, resetButton_.image);
            uploadImage(kPlaceholderTex, placeholder_.image);
            uploadImage(kAxesLegendTex, axesLegend_.image);
            uploadImage(kFingerLegendTex, fingerLegend_.image);
            uploadImage(kTimingTex, timingBadge_.image);
            gl_.glBindTexture(GL_TEXTURE_2D, 0);
        }
    } else if (timingDirty_) {
        rebuildTimingBadge();
        uploadImage(kTimingTex, timingBadge_.image);
        gl_.glBindTexture(GL_TEXTURE_2D, 0);
    }
    gl_.glDisable(GL_DEPTH_TEST);
    gl_.glEnable(GL_BLEND);
    gl_.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    overlayProgram_->bind();
    overlayVao_->bind();
    drawOverlayQuad(kFpsTex, fpsBadge_.rect);
    const std::pair<int, const OverlayBadge*> rest[] = {{kResetTex, &resetButton_},
                                                         {kPlaceholderTex, &placeholder_},
                                                         {kAxesLegendTex, &axesLegend_},
                                                         {kTimingTex, &timingBadge_},
                                                         {kFingerLegendTex, &fingerLegend_}};
    for (const auto& [index, badge] : rest) {
        if (!badge->image.isNull()) {
            drawOverlayQuad(index, badge->rect);
        }
    }
    overlayVao_->release();
    overlayProgram_->release();
    gl_.glBindTexture(GL_TEXTURE_2D, 0);
    gl_.glDisable(GL_BLEND);
}

void HandGlWindow::rebuildOverlay()
{
    const qreal ratio = devicePixelRatio();
    const int w = width();
    const int h = height();
    noContent_ = !renderer_.hasContent();
    bool fingerLegendWanted = false;
    QString message;
    if (pageIsRaw_ && !rawStyleIsSensor_) {
        message = Tavelin::tr("点击开始后显示 5 指原始小球轨迹");
        fingerLegendWanted = true;
    } else if (pageIsRaw_) {
        message = Tavelin::tr("点击开始后显示传感器模型");
    } else {
        message = Tavelin::tr("点击开始后显示手部解算结果");
    }

    fpsBadge_ = makeTextBadge(10, 8, fpsText_, ratio);

    resetButton_.rect = resetButtonRect();
    resetButton_.image = makeOverlayImage(resetButton_.rect.size(), ratio);
    {
        QPainter painter(&resetButton_.image);
        drawResetViewIcon(&painter, QRectF(0, 0, kResetButtonSizePx, kResetButtonSizePx), resetHovered_,
                          resetPressed_ && resetHovered_);
    }

    placeholder_ = OverlayBadge();
    if (noContent_) {
        const QFont font = overlaySansFont(15);
        const QRect bounds = QFontMetrics(font).boundingRect(message);
        const QSize size(bounds.width() + 24, bounds.height() + 16);
        placeholder_.rect = QRect((w - size.width()) / 2, (h - size.height()) / 2, size.width(), size.height());
        placeholder_.image = makeOverlayImage(size, ratio);
        QPainter painter(&placeholder_.image);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font);
        painter.setPen(QColor(107, 114, 128, 255));
        painter.drawText(QRectF(0, 0, size.width(), size.height()), Qt::AlignCenter, message);
    }

    axesLegend_ = OverlayBadge();
    if (axesLegendShown_) {
        const QColor colours[] = {QColor(255, 51, 51), QColor(51, 204, 85), QColor(51, 136, 255)};
        const QString labels[] = {Tavelin::tr("X轴"), Tavelin::tr("Y轴"), Tavelin::tr("Z轴")};
        axesLegend_ = makeLegendBadge(10, fpsBadge_.rect.bottom() + 6, w, QString(), colours, labels, 3, ratio);
    }

    fingerLegend_ = OverlayBadge();
    if (fingerLegendWanted) {
        const QColor colours[] = {QColor(255, 107, 107), QColor(255, 217, 61), QColor(107, 203, 119),
                                  QColor(77, 150, 255),  QColor(199, 125, 255), QColor(94, 234, 212)};
        const QString labels[] = {Tavelin::tr("拇指"), Tavelin::tr("食指"), Tavelin::tr("中指"), Tavelin::tr("无名指"), Tavelin::tr("小指"), Tavelin::tr("小臂")};
        fingerLegend_ =
            makeLegendBadge(10, 0, w, Tavelin::tr("轨迹球"), colours, labels, forearmPresent_ ? 6 : 5, ratio);
        fingerLegend_.rect.moveTo(std::max(w - fingerLegend_.rect.width() - 10, 10),
                                  h - fingerLegend_.rect.height() - 8);
    }
    overlayDirty_ = false;
    rebuildTimingBadge();
}

void HandGlWindow::rebuildTimingBadge()
{
    timingDirty_ = false;
    if (timingText_.isEmpty()) {
        timingBadge_ = OverlayBadge();
        return;
    }
    const int top = (axesLegend_.rect.isEmpty() ? fpsBadge_.rect.bottom() : axesLegend_.rect.bottom()) + 6;
    timingBadge_ = makeTextBadge(10, top, timingText_, devicePixelRatio());
}

}  // namespace tav
