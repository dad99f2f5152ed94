import QtQuick
import QtTest
import Tavi.Chat

Item {
    id: host
    width: 600
    height: 400

    Probe { id: probe }
    SignalSpy { id: pickSpy; signalName: "pickRequested" }

    property var sent: []
    property int stops: 0

    Component {
        id: composerComponent
        Composer {
            width: 500
            property bool answerPicks: true
            onSendRequested: (text, images) => host.sent.push({ text: text, images: images })
            onStopRequested: host.stops += 1
            onPickRequested: if (answerPicks) finishPick(Driver.image())
        }
    }

    TestCase {
        name: "Composer"
        when: windowShown

        property var composer: null

        function type(text) {
            for (let i = 0; i < text.length; ++i)
                keyClick(text[i]);
        }

        function init() {
            host.sent = [];
            host.stops = 0;
            composer = createTemporaryObject(composerComponent, host);
            composer.field.forceActiveFocus();
        }

        function test_enter_sends_trimmed_text_and_keeps_focus() {
            keyClick(Qt.Key_Space);
            type("hi");
            keyClick(Qt.Key_Space);
            keyClick(Qt.Key_Return);
            compare(host.sent.length, 1);
            compare(host.sent[0].text, "hi");
            compare(host.sent[0].images.length, 0);
            compare(composer.field.text, "");
            verify(composer.field.activeFocus);
        }

        function test_blank_field_sends_nothing_and_disables_the_button() {
            verify(!composer.canAct);
            keyClick(Qt.Key_Space);
            keyClick(Qt.Key_Space);
            keyClick(Qt.Key_Return);
            compare(host.sent.length, 0);
            verify(!composer.canAct);
            // No disabled state reaches a reader, so the button says why it does nothing.
            const button = probe.button(composer, "发送");
            compare(probe.accessible(button).description, "先写点什么");
            type("ok");
            compare(probe.accessible(button).description, "");
        }

        function test_shift_enter_breaks_the_line() {
            type("a");
            keyClick(Qt.Key_Return, Qt.ShiftModifier);
            type("b");
            compare(host.sent.length, 0);
            compare(composer.field.text, "a\nb");
        }

        function test_while_busy_enter_does_nothing_and_the_button_stops() {
            composer.busy = true;
            type("x");
            keyClick(Qt.Key_Return);
            compare(host.sent.length, 0);
            compare(composer.field.text, "x");
            verify(composer.canAct);
            composer.submit();
            compare(host.sent.length, 0);
            const button = probe.button(composer, "停止");
            verify(button !== null, "the round button is the stop button now");
            mouseClick(button);
            compare(host.stops, 1);
            compare(host.sent.length, 0);
        }

        function test_image_alone_sends_empty_text_and_one_image() {
            composer.pick();
            verify(composer.pendingImage !== null);
            verify(composer.canAct);
            composer.submit();
            compare(host.sent.length, 1);
            compare(host.sent[0].text, "");
            compare(host.sent[0].images.length, 1);
            compare(composer.pendingImage, null);
        }

        function test_removing_the_image_disables_the_button() {
            composer.pick();
            verify(composer.canAct);
            composer.pendingImage = null;
            verify(!composer.canAct);
        }

        // "+" asks once until the page answers; a pick that brought nothing leaves the composer as it was.
        function test_a_pick_waits_for_its_answer_and_may_bring_nothing() {
            composer.answerPicks = false;
            pickSpy.target = composer;
            pickSpy.clear();
            const asked = pickSpy;
            composer.pick();
            composer.pick();
            compare(asked.count, 1);
            verify(composer.picking);
            composer.finishPick(null);
            verify(!composer.picking);
            compare(composer.pendingImage, null);
            composer.pick();
            compare(asked.count, 2);
        }

        function test_field_grows_to_six_lines_then_scrolls() {
            const oneLine = composer.height;
            for (let i = 0; i < 3; ++i) {
                type("x");
                keyClick(Qt.Key_Return, Qt.ShiftModifier);
            }
            tryCompare(composer.field, "lineCount", 4);
            tryVerify(() => composer.height > oneLine, 1000, "four lines make the composer taller");
            const fourLines = composer.height;
            for (let i = 0; i < 8; ++i) {
                type("x");
                keyClick(Qt.Key_Return, Qt.ShiftModifier);
            }
            tryCompare(composer.field, "lineCount", 12);
            tryVerify(() => composer.height > fourLines, 1000, "it grows up to six lines");
            waitForRendering(composer);
            const many = composer.height;
            type("x");
            keyClick(Qt.Key_Return, Qt.ShiftModifier);
            tryCompare(composer.field, "lineCount", 13);
            waitForRendering(composer);
            compare(composer.height, many, "the seventh line scrolls instead of growing");
        }
    }
}
