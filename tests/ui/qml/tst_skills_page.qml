import QtQuick
import QtTest
import Tavi.Theme
import Tavi.Pages
import Tavi.Widgets
import Tavi.Controllers

Item {
    id: host
    width: 1000
    height: 760

    Component {
        id: pageComponent
        SkillsPage {
            anchors.fill: parent
        }
    }
    Probe { id: probe }

    TestCase {
        name: "SkillsPage"
        when: windowShown

        property var page: null

        function init() {
            Driver.reset();
            Driver.resetSkills(true);
            page = createTemporaryObject(pageComponent, host);
            waitForRendering(page);
        }
        function skillCards() {
            return probe.findAll(page, it => probe.isButton(it) && it.description !== undefined && it.name !== undefined
                                             && it.path === undefined);
        }
        function title() {
            return probe.find(page.bar, it => it.text !== undefined && it.Accessible.role === Accessible.Heading).text;
        }

        function test_the_list_names_each_skill() {
            compare(title(), "技能");
            verify(probe.textShown(page, "技能放在这里"));
            verify(probe.textShown(page, SkillsProvider.skillsDir));
            const names = skillCards().map(c => c.Accessible.name);
            compare(names.join(","), "browser-task,companion-talk,note-taking,tessel,web-research");
            verify(!probe.button(page, "返回"));
            verify(probe.button(page, "重新读取"));
        }

        function test_a_card_opens_the_detail_and_back_closes_it() {
            const card = skillCards().find(c => c.name === "web-research");
            mouseClick(card);
            tryCompare(SkillsProvider, "hasOpenSkill", true);
            compare(title(), "web-research");
            const body = probe.find(page, it => it.objectName === "skillBody");
            verify(body);
            compare(body.text, SkillsProvider.openSkill.body);
            verify(probe.textShown(page, SkillsProvider.openSkill.description));
            verify(probe.textShown(page, "这个技能的文件"));
            verify(probe.textShown(page, Driver.skillFile("web-research")));
            verify(!probe.button(page, "重新读取"), "no reload in the detail");
            mouseClick(probe.button(page, "返回"));
            tryCompare(SkillsProvider, "hasOpenSkill", false);
            compare(title(), "技能");
        }

        function test_the_path_card_copies_the_path_with_a_short_notice() {
            Clipboard.setText("");
            const card = probe.button(page, "技能放在这里");
            verify(card);
            mouseClick(card);
            compare(Clipboard.text(), SkillsProvider.skillsDir);
            tryVerify(() => page.toast.visible && probe.textShown(page.toast, "路径已复制"));
            tryVerify(() => !page.toast.visible, 3500, "gone after two seconds");
        }

        function test_a_failed_reload_keeps_the_list_and_the_next_one_clears_it() {
            Driver.setSkillReloadFailure("磁盘读不了");
            mouseClick(probe.button(page, "重新读取"));
            tryCompare(SkillsProvider, "error", "加载技能失败：磁盘读不了");
            const line = probe.find(page, it => it.objectName === "skillsError");
            verify(line);
            compare(String(line.color), String(Theme.danger));
            compare(skillCards().length, 5);
            Driver.setSkillReloadFailure("");
            mouseClick(probe.button(page, "重新读取"));
            tryCompare(SkillsProvider, "error", "");
            verify(!probe.find(page, it => it.objectName === "skillsError"));
        }

        function test_reload_is_disabled_while_it_runs() {
            Driver.setSkillReloadDelay(400);
            const reload = probe.button(page, "重新读取");
            mouseClick(reload);
            tryCompare(SkillsProvider, "loading", true);
            verify(!reload.enabled);
            verify(!probe.find(page, it => it.objectName === "skillList"), "only the spinner while loading");
            tryCompare(SkillsProvider, "loading", false, 3000);
            verify(reload.enabled);
            compare(skillCards().length, 5);
        }

        function test_no_skills_at_all() {
            Driver.resetSkills(false);
            tryVerify(() => probe.textShown(page, "一个技能都没有。"));
            verify(probe.textShown(page, "技能放在这里"));
            compare(skillCards().length, 0);
        }
    }
}
