import QtQuick
import QtTest
import Tavi.Chat
import Tavi.Controllers
import Tavi.Widgets

// The approval card inside the live reply: what it says, each answer reaching the run, and the stop button
// taking the question away.
Item {
    id: host
    width: 900
    height: 640

    Probe { id: probe }

    Component {
        id: pageComponent
        ChatPage {
            anchors.fill: parent
        }
    }

    TestCase {
        name: "ApprovalCard"
        when: windowShown

        property var page: null

        function init() {
            Driver.reset();
            page = createTemporaryObject(pageComponent, host);
            waitForRendering(page);
            page.composer.field.forceActiveFocus();
            page.composer.field.text = "读一下笔记";
            keyClick(Qt.Key_Return);
            tryVerify(() => Driver.running());
            Driver.toolStarted("c1", "files__read_file");
        }

        function card() {
            return probe.find(page.list, it => it.objectName === "approvalCard");
        }

        function test_the_card_shows_server_tool_and_arguments() {
            verify(!card(), "no card before a call asks");
            Driver.askApproval("files", "read_file", '{"path": "/home/me/笔记.md", "lines": 20}');
            tryVerify(() => card() !== null);
            compare(ChatProvider.approval.pending, true);
            verify(probe.textShown(card(), "需要你同意"));
            verify(probe.textShown(card(), "files 想运行工具 read_file"));
            const args = probe.find(card(), it => it.objectName === "approvalArguments");
            compare(args.text, '{\n  "path": "/home/me/笔记.md",\n  "lines": 20\n}');
            compare(probe.buttonNames(card()).join(","), "允许一次,总是允许,拒绝");
            compare(card().Accessible.name, "需要你同意：files 的工具 read_file");
        }

        function test_each_answer_reaches_the_run_data() {
            return [
                { tag: "允许一次", button: "允许一次", answer: 0 },
                { tag: "总是允许", button: "总是允许", answer: 1 },
                { tag: "拒绝", button: "拒绝", answer: 2 }
            ];
        }
        function test_each_answer_reaches_the_run(data) {
            Driver.askApproval("files", "read_file", "{}");
            tryVerify(() => card() !== null);
            mouseClick(probe.button(card(), data.button));
            tryVerify(() => Driver.answered() === data.answer);
            tryVerify(() => card() === null);
            compare(ChatProvider.approval.pending, false);
        }

        function test_stop_takes_the_question_away() {
            Driver.askApproval("files", "read_file", "{}");
            tryVerify(() => card() !== null);
            ChatProvider.stop();
            tryVerify(() => card() === null);
            tryVerify(() => Driver.answered() === 2);
        }
    }
}
