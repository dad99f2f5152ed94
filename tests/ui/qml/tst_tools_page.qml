import QtQuick
import QtTest
import QtQuick.Controls
import Tavi.Pages
import Tavi.Controllers
import Tavi.Widgets

// The tools page over a real hub: the servers of mcp.json with their states, their tools and the built-in
// ones with their policies, a policy chosen and stored, and a broken file reported.
Item {
    id: host
    width: 1000
    height: 900

    Probe { id: probe }

    Component {
        id: pageComponent
        ToolsPage {
            anchors.fill: parent
        }
    }

    TestCase {
        name: "ToolsPage"
        when: windowShown

        property var page: null

        function init() {
            Driver.reset();
            page = createTemporaryObject(pageComponent, host);
            waitForRendering(page);
        }
        function cleanup() {
            Driver.setMcpConfig('{"mcpServers": {}}');
            ToolsProvider.setPolicy("fake__echo", ToolPolicy.Ask);
            ToolsProvider.setPolicy("get_time", ToolPolicy.Always);
            tryVerify(() => Driver.storedToolPolicy("get_time") === "always");
        }

        // Scrolls the list so the item is on screen.
        function reveal(item) {
            const list = probe.find(page, it => it.objectName === "toolList");
            list.contentY = Math.max(0, item.mapToItem(list.contentItem, 0, 0).y - list.height / 2);
            waitForRendering(page);
        }

        function radios(tool) {
            return probe.findAll(page, it => it.Accessible.role === Accessible.RadioButton
                                             && it.Accessible.name.startsWith(tool + "："));
        }
        function stateOf(server) {
            const t = probe.find(page, it => it.objectName === "serverState" && it.Accessible.name.startsWith(server + "："));
            return t ? t.text : "";
        }

        function test_servers_tools_and_policies() {
            Driver.setMcpConfig('{"mcpServers": {"fake": ' + Driver.fakeMcpServer()
                                + ', "off": {"command": "x", "disabled": true}, "broken": {"args": []}}}');
            Driver.waitForMcp();
            tryCompare(ToolsProvider, "serverCount", 3);
            compare(stateOf("fake"), "已连接 · 9 个工具");
            compare(stateOf("off"), "已停用");
            compare(stateOf("broken"), "失败：要有“command”（本机程序）或“url”（HTTP 地址）");
            verify(probe.textShown(page, "内置工具"));
            // An MCP tool starts at 询问, a built-in one at 允许.
            const echo = radios("echo");
            compare(echo.map(r => r.Accessible.name).join(","), "echo：允许,echo：询问,echo：禁用");
            compare(echo.map(r => r.Accessible.checked).join(","), "false,true,false");
            compare(radios("get_time").map(r => r.Accessible.checked).join(","), "true,false,false");
            verify(probe.button(page, "重新连接 fake"));
            verify(!probe.button(page, "重新连接 off"));
        }

        function test_choosing_a_policy_stores_it() {
            Driver.setMcpConfig('{"mcpServers": {"fake": ' + Driver.fakeMcpServer() + '}}');
            Driver.waitForMcp();
            tryVerify(() => radios("echo").length === 3);
            mouseClick(radios("echo")[2]);
            tryVerify(() => Driver.storedToolPolicy("fake__echo") === "never");
            tryVerify(() => radios("echo")[2].Accessible.checked);
            reveal(radios("get_time")[1]);
            mouseClick(radios("get_time")[1]);
            tryVerify(() => Driver.storedToolPolicy("get_time") === "ask");
        }

        function test_a_broken_file_is_reported_and_kept() {
            Driver.setMcpConfig('{"mcpServers": {"fake": ');
            tryVerify(() => probe.find(page, it => it.objectName === "mcpConfigProblem") !== null);
            const problem = probe.find(page, it => it.objectName === "mcpConfigProblem");
            verify(problem.text.startsWith("mcp.json 不是合法的 JSON"), problem.text);
            compare(problem.Accessible.role, Accessible.AlertMessage);
        }

        function test_a_pasted_server_is_added() {
            Driver.setMcpConfig('{"mcpServers": {}}');
            mouseClick(probe.button(page, "添加服务器"));
            const field = () => probe.find(Overlay.overlay, it => it.objectName === "serverConfig");
            tryVerify(() => field() !== null);
            field().text = '"fake": ' + Driver.fakeMcpServer() + ',';
            mouseClick(probe.button(Overlay.overlay, "添加"));
            Driver.waitForMcp();
            tryVerify(() => stateOf("fake") === "已连接 · 9 个工具");
            // The same name again: refused, the dialog stays with the text and the reason.
            mouseClick(probe.button(page, "添加服务器"));
            tryVerify(() => field() !== null);
            field().text = '"fake": {"command": "x"}';
            mouseClick(probe.button(Overlay.overlay, "添加"));
            tryVerify(() => probe.find(Overlay.overlay, it => it.objectName === "addServerProblem") !== null);
            const problem = probe.find(Overlay.overlay, it => it.objectName === "addServerProblem");
            verify(problem.text.startsWith("已经有叫 fake 的服务器了"), problem.text);
            compare(field().text, '"fake": {"command": "x"}');
            mouseClick(probe.button(Overlay.overlay, "取消"));
            tryVerify(() => field() === null);
            compare(ToolsProvider.serverCount, 1);
        }

        function test_reconnect_restarts_the_server() {
            Driver.setMcpConfig('{"mcpServers": {"fake": ' + Driver.fakeMcpServer() + '}}');
            Driver.waitForMcp();
            tryCompare(ToolsProvider, "serverCount", 1);
            tryVerify(() => stateOf("fake") === "已连接 · 9 个工具");
            mouseClick(probe.button(page, "重新连接 fake"));
            compare(stateOf("fake"), "启动中…");
            Driver.waitForMcp();
            tryVerify(() => stateOf("fake") === "已连接 · 9 个工具");
        }
    }
}
