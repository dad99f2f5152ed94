import QtQuick
import QtTest
import Tavi.Pages
import Tavi.Theme
import Tavi.Widgets
import Tavi.Controllers

Item {
    id: host
    width: 1000
    height: 800

    Component {
        id: pageComponent
        SettingsPage {
            anchors.fill: parent
        }
    }
    Probe { id: probe }

    TestCase {
        name: "SettingsPage"
        when: windowShown

        property var page: null
        readonly property Item scene: host.Window.contentItem

        function init() {
            Driver.reset();
            Driver.resetSettings();
            Driver.resetSkills(true);
            page = createTemporaryObject(pageComponent, host);
            waitForRendering(page);
        }

        // Scrolls the page so that an item of it is on screen (the window is shorter than the page).
        function reveal(item) {
            let inside = item;
            while (inside && inside !== page)
                inside = inside.parent;
            if (!inside)
                return;
            const s = page.scroller;
            const p = item.mapToItem(s.contentItem, 0, 0);
            s.contentY = Math.max(0, Math.min(p.y - 80, s.contentHeight - s.height));
            waitForRendering(page);
        }
        function click(name) {
            const b = probe.button(scene, name);
            verify(b, "a button named " + name);
            reveal(b);
            mouseClick(b);
            return b;
        }
        function cleanupTestCase() {
            Driver.resetSettings();
            Driver.reset();
        }

        function keyDialog() {
            return page.modelCard.keyDialog.opened ? page.modelCard.keyDialog : null;
        }
        function openKeyDialog(buttonName) {
            click(buttonName);
            tryVerify(() => keyDialog() !== null, 2000, "the key dialog opens");
            return keyDialog();
        }
        function status() {
            return probe.find(page, it => it.objectName === "keyStatus").text;
        }
        function iconNamed(name) {
            return probe.find(page.modelCard, it => it.name === name && it.filled !== undefined);
        }

        function test_no_key_then_a_key_saved_through_the_dialog() {
            compare(status(), "还没设置 Key");
            verify(iconNamed("key"));
            verify(probe.button(page, "填一个"));
            verify(!probe.button(page, "清除"));
            verify(!probe.button(page, "换一个"));

            const dialog = openKeyDialog("填一个");
            compare(dialog.title, "填 深度求索 的 API Key");
            verify(probe.textShown(dialog.contentItem, "去 " + SettingsProvider.keyUrl + " 申请。"));
            const key = "sk-" + "a".repeat(32);
            dialog.field.text = "  " + key + "\t";
            click("保存");
            tryCompare(SettingsProvider, "hasKey", true);
            compare(Driver.storedKey("deepseek"), key);
            compare(status(), "Key 已设置（35 位）");
            verify(iconNamed("check"));
            verify(probe.button(page, "换一个"));
            verify(probe.button(page, "清除"));
            tryVerify(() => page.toast.visible && probe.textShown(page.toast, "Key 已保存"));
            compare(dialog.field.text, "", "the dialog keeps no copy of the key");
        }

        function test_the_key_field_hides_its_text_from_readers_and_the_clipboard() {
            const dialog = openKeyDialog("填一个");
            const secret = "sk-very-secret-123";
            Clipboard.setText("before");
            dialog.field.text = secret;
            dialog.field.selectAll();
            dialog.field.copy();
            compare(Clipboard.text(), "before");
            dialog.field.cut();
            compare(Clipboard.text(), "before");
            compare(dialog.field.text, secret);
            // What a screen reader gets: not the field itself but a password field with the hint as its
            // description and as many bullets as there are characters.
            verify(probe.accessible(dialog.field).ignored);
            const info = probe.accessible(dialog.readerField);
            verify(info.passwordEdit);
            compare(info.role, Accessible.EditableText);
            compare(info.description, "粘贴 Key");
            compare(dialog.readerField.text, "•".repeat(secret.length));
            // No node of the dialog, text or control, hands the key to a reader.
            const leaks = probe.findAll(dialog.contentItem, it => !it.Accessible.ignored
                                        && ((it.Accessible.name || "").indexOf(secret) >= 0
                                            || (it.Accessible.description || "").indexOf(secret) >= 0));
            compare(leaks.length, 0);
            compare(dialog.field.echoMode, TextInput.Password);
            verify(dialog.field.displayText.indexOf(secret) < 0);
            click("取消");
            tryVerify(() => keyDialog() === null);
            compare(dialog.field.text, "");
            compare(Driver.storedKey("deepseek"), "");
            compare(status(), "还没设置 Key");
        }

        function test_a_blank_key_is_refused_without_a_notice() {
            const dialog = openKeyDialog("填一个");
            dialog.field.text = "   ";
            click("保存");
            tryCompare(SettingsProvider, "keyError", "Key 不能是空的。");
            const error = probe.find(page, it => it.objectName === "keyError");
            verify(error);
            compare(error.text, "Key 不能是空的。");
            compare(String(error.color), String(Theme.danger));
            wait(100);
            verify(!page.toast.visible);
            compare(status(), "还没设置 Key");
        }

        function test_a_failing_key_store_shows_its_error_in_the_card() {
            Driver.setKeyStoreFailure("凭据库锁住了");
            const dialog = openKeyDialog("填一个");
            dialog.field.text = "sk-secret-abc";
            click("保存");
            tryCompare(SettingsProvider, "keyError", "保存失败：凭据库锁住了");
            verify(probe.textShown(page, "保存失败：凭据库锁住了"));
            verify(!page.toast.visible);
            verify(!SettingsProvider.hasKey);
            Driver.setKeyStoreFailure("");
        }

        function test_a_provider_without_a_key_page_shows_no_address_for_one() {
            verify(probe.textShown(page, "在这申请：" + SettingsProvider.keyUrl));
            SettingsProvider.selectProvider("ollama");
            tryCompare(SettingsProvider, "keyUrl", "");
            tryCompare(SettingsProvider, "keyLoading", false);
            verify(!probe.find(page, it => it.text !== undefined && String(it.text).startsWith("在这申请：")));
            const dialog = openKeyDialog("填一个");
            compare(dialog.title, "填 本机 Ollama 的 API Key");
            verify(!probe.find(dialog.contentItem, it => it.text !== undefined && String(it.text).startsWith("去 ")));
            click("取消");
        }

        function test_clearing_asks_first() {
            Driver.setKey(true);
            tryCompare(SettingsProvider, "hasKey", true);
            click("清除");
            tryVerify(() => probe.textShown(scene, "清除 API Key？"));
            verify(probe.textShown(scene, "清掉之后就聊不了了，得重新填一个。"));
            click("算了");
            tryVerify(() => !probe.textShown(scene, "清除 API Key？"));
            verify(SettingsProvider.hasKey);

            click("清除");
            tryVerify(() => probe.textShown(scene, "清除 API Key？"));
            const confirm = probe.button(page.modelCard.clearDialog.contentItem, "清除");
            verify(confirm);
            compare(String(confirm.tint), String(Theme.danger));
            mouseClick(confirm);
            tryCompare(SettingsProvider, "hasKey", false);
            compare(Driver.storedKey("deepseek"), "");
            compare(status(), "还没设置 Key");
        }

        function test_the_key_state_reads_while_loading() {
            Driver.setKeyReadDelay(400);
            SettingsProvider.selectProvider("moonshot");
            tryCompare(SettingsProvider, "keyLoading", true);
            compare(status(), "读取中…");
            tryCompare(SettingsProvider, "keyLoading", false, 3000);
            compare(status(), "还没设置 Key");
        }

        function test_the_address_field_is_editable_only_for_custom() {
            const box = page.modelCard.providerBox;
            compare(box.count, 8);
            compare(box.displayText, "深度求索");
            compare(probe.accessible(box).role, Accessible.ComboBox);
            const url = page.modelCard.baseUrlField.field;
            reveal(url);
            verify(url.readOnly);
            compare(url.text, SettingsProvider.baseUrl);
            verify(url.text.startsWith("https://"));

            const custom = box.indexOfValue("custom");
            verify(custom >= 0);
            box.currentIndex = custom;
            box.activated(custom);
            tryCompare(SettingsProvider, "providerId", "custom");
            tryCompare(url, "readOnly", false);
            compare(url.text, SettingsProvider.baseUrl);
            compare(page.modelCard.modelField.field.text, SettingsProvider.model);

            url.forceActiveFocus();
            url.selectAll();
            for (const c of "http://x/v1")
                keyClick(c);
            tryCompare(SettingsProvider, "baseUrl", "http://x/v1");
            compare(url.text, "http://x/v1");

            // Back to a catalogue row: both fields refilled, the address read-only again.
            box.currentIndex = 0;
            box.activated(0);
            tryCompare(SettingsProvider, "providerId", "deepseek");
            tryCompare(url, "readOnly", true);
            compare(url.text, SettingsProvider.baseUrl);
            compare(page.modelCard.modelField.field.text, SettingsProvider.model);
        }

        function test_typing_a_model_never_jumps_back() {
            const field = page.modelCard.modelField.field;
            const factory = SettingsProvider.model;
            field.forceActiveFocus();
            field.selectAll();
            keyClick(Qt.Key_Backspace);
            // An empty model falls back to the provider's default; the field still shows what was typed.
            compare(field.text, "");
            for (const c of "my-model")
                keyClick(c);
            compare(field.text, "my-model");
            tryCompare(SettingsProvider, "model", "my-model");
            keyClick(Qt.Key_Backspace);
            compare(field.text, "my-mode");
            tryCompare(SettingsProvider, "model", "my-mode");
            verify(factory !== "");
        }

        function test_persona_edited_and_restored() {
            const card = page.personaCard;
            verify(probe.textShown(card, "出厂人设"));
            verify(probe.textShown(card, "你是 Tavi。"));
            verify(!probe.button(card, "恢复出厂"));

            click("改一改");
            tryVerify(() => card.dialog.opened);
            compare(card.dialog.editor.text, "");
            verify(card.dialog.editor.activeFocus);
            card.dialog.editor.text = "你是一只青蛙。";
            click("保存");
            tryCompare(SettingsProvider, "personaOverride", "你是一只青蛙。");
            tryVerify(() => probe.textShown(card, "你自己写的"));
            verify(probe.textShown(card, "你是一只青蛙。"));
            tryVerify(() => probe.textShown(page.toast, "人设已更新"));

            click("恢复出厂");
            tryCompare(SettingsProvider, "isPersonaOverridden", false);
            verify(probe.textShown(card, "出厂人设"));
            verify(!probe.button(card, "恢复出厂"));
        }

        function test_a_long_persona_scrolls_in_its_box_and_the_editor_stays_within_14_lines() {
            const card = page.personaCard;
            click("改一改");
            tryVerify(() => card.dialog.opened);
            const lines = card.dialog.lineHeight;
            const box = card.dialog.box;
            const pad = card.dialog.editor.topPadding + card.dialog.editor.bottomPadding;
            verify(Math.abs(box.height - (8 * lines + pad)) < 2, "8 lines when empty: " + box.height);
            let persona = "";
            for (let i = 0; i < 300; ++i)
                persona += "第 " + i + " 句人设，写得长一些。\n";
            verify(persona.length > 4000);
            card.dialog.editor.text = persona;
            tryVerify(() => Math.abs(box.height - (14 * lines + pad)) < 2, 2000, "14 lines at most: " + box.height);
            click("保存");
            tryCompare(SettingsProvider, "isPersonaOverridden", true);
            tryVerify(() => card.box.contentHeight > 2000);
            verify(card.box.height <= 180);
            card.box.contentY = 1000;
            compare(card.box.contentY, 1000);
        }

        function test_the_reasoning_switch_is_a_toggle_with_its_state() {
            const sw = page.conversationCard.reasoningSwitch;
            verify(SettingsProvider.streamReasoning);
            let info = probe.accessible(sw);
            compare(info.role, Accessible.CheckBox);
            compare(info.name, "显示思考过程");
            verify(info.checkable);
            verify(info.checked);
            reveal(sw);
            sw.forceActiveFocus();
            keyClick(Qt.Key_Space);
            tryCompare(SettingsProvider, "streamReasoning", false);
            verify(!probe.accessible(sw).checked);
            keyClick(Qt.Key_Space);
            tryCompare(SettingsProvider, "streamReasoning", true);
        }

        function test_the_tray_and_login_switches_are_toggles_with_their_state() {
            const tray = page.presenceCard.closeToTraySwitch;
            const login = page.presenceCard.launchAtLoginSwitch;
            compare(probe.accessible(tray).role, Accessible.CheckBox);
            compare(probe.accessible(tray).name, "关窗口时留在托盘");
            verify(probe.accessible(tray).checked);
            compare(probe.accessible(login).name, "开机时启动");
            verify(!probe.accessible(login).checked);

            reveal(tray);
            tray.forceActiveFocus();
            keyClick(Qt.Key_Space);
            tryCompare(PresenceProvider, "closeToTray", false);
            verify(!Driver.storedCloseToTray());
            verify(!probe.accessible(tray).checked);

            reveal(login);
            login.forceActiveFocus();
            keyClick(Qt.Key_Space);
            tryCompare(PresenceProvider, "launchAtLogin", true);
            compare(Driver.loginCalls(), ["enable /opt/tavi/tavi --hidden"]);
            keyClick(Qt.Key_Space);
            tryCompare(PresenceProvider, "launchAtLogin", false);
            compare(Driver.loginCalls()[1], "disable");
        }

        function test_a_refused_login_start_puts_the_switch_back_and_says_why() {
            const login = page.presenceCard.launchAtLoginSwitch;
            Driver.setLoginFailure("写不了 autostart");
            reveal(login);
            login.forceActiveFocus();
            keyClick(Qt.Key_Space);
            tryCompare(PresenceProvider, "launchError", "写不了 autostart");
            tryCompare(login, "checked", false);
            verify(!PresenceProvider.launchAtLogin);
            verify(probe.textShown(page, "没改成：写不了 autostart"));
            Driver.setLoginFailure("");
            keyClick(Qt.Key_Space);
            tryCompare(PresenceProvider, "launchAtLogin", true);
            verify(!probe.textShown(page, "没改成：写不了 autostart"));
        }

        function test_the_slider_stores_every_step() {
            const slider = page.conversationCard.temperatureSlider;
            const label = probe.find(page, it => it.objectName === "temperatureValue");
            compare(label.text, "0.7");
            compare(slider.value, 0.7);
            compare(probe.accessible(slider).role, Accessible.Slider);
            compare(probe.accessible(slider).name, "发散程度");
            reveal(slider);

            // Stepped from 0.7 to 1.0: 0.8 and 0.9 on the way, each stored.
            const seen = [];
            const record = () => seen.push(SettingsProvider.temperature);
            SettingsProvider.temperatureChanged.connect(record);
            slider.forceActiveFocus();
            for (let i = 0; i < 3; ++i)
                keyClick(Qt.Key_Right);
            tryCompare(SettingsProvider, "temperature", 1.0);
            compare(seen.map(v => v.toFixed(1)).join(","), "0.8,0.9,1.0");
            compare(label.text, "1.0");
            compare(slider.value, 1.0);
            SettingsProvider.temperatureChanged.disconnect(record);
        }

        function test_the_about_card() {
            verify(probe.textShown(page, "pondle v5"));
            verify(probe.textShown(page, "技能 5 个 · 对话用的是 深度求索"));
            verify(probe.textShown(page, "开发者：pondle 团队"));
        }

        function test_buttons_are_named() {
            Driver.setKey(true);
            tryCompare(SettingsProvider, "hasKey", true);
            SettingsProvider.setPersonaOverride("自己写的");
            tryCompare(SettingsProvider, "isPersonaOverridden", true);
            const names = probe.buttonNames(page);
            for (const n of ["换一个", "清除", "改一改", "恢复出厂"])
                verify(names.indexOf(n) >= 0, n + " in " + names);
            verify(names.every(n => n !== ""), names);
        }
    }
}
