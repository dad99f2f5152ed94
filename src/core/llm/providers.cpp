/*
 * Keeps the fixed table of model services and finds entries in it by id. The table is built once
 * and shared: the lookup walks the same list that other callers get by reference, and hands back a
 * copy of the matching entry.
 */
#include "core/llm/providers.h"

namespace tavi {

const QList<LlmProvider>& kProviders() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Values are matched to the fields of LlmProvider by position: reordering those fields
    // silently shifts them. An entry that stops after keyUrl, such as "zhipu", keeps streamUsage
    // false; "ollama" must spell out std::nullopt to reach its true.
    static const QList<LlmProvider> providers = {
        {QStringLiteral("deepseek"), QStringLiteral("深度求索"), QStringLiteral("https://api.deepseek.com"),
         QStringLiteral("deepseek-flash"), QStringLiteral("https://platform.deepseek.com/api_keys"), true},
        {QStringLiteral("dashscope"), QStringLiteral("通义千问"),
         QStringLiteral("https://dashscope.aliyuncs.com/compatible-mode/v1"), QStringLiteral("qwen-flash"),
         QStringLiteral("https://bailian.console.aliyun.com/?apiKey=1"), true},
        {QStringLiteral("zhipu"), QStringLiteral("智谱 GLM"),
         QStringLiteral("https://open.bigmodel.cn/api/paas/v4"), QStringLiteral("glm-4.7"),
         QStringLiteral("https://open.bigmodel.cn/usercenter/apikeys")},
        {QStringLiteral("moonshot"), QStringLiteral("月之暗面 Kimi"),
         QStringLiteral("https://api.moonshot.cn/v1"), QStringLiteral("kimi-k2.5"),
         QStringLiteral("https://platform.moonshot.cn/console/api-keys")},
        {QStringLiteral("siliconflow"), QStringLiteral("硅基流动"),
         QStringLiteral("https://api.siliconflow.cn/v1"), QStringLiteral("Qwen/Qwen3-8B"),
         QStringLiteral("https://cloud.siliconflow.cn/account/ak")},
        {QStringLiteral("openai"), QStringLiteral("OpenAI"), QStringLiteral("https://api.openai.com/v1"),
         QStringLiteral("gpt-4o-mini"), QStringLiteral("https://platform.openai.com/api-keys"), true},
        {QStringLiteral("ollama"), QStringLiteral("本机 Ollama"), QStringLiteral("http://127.0.0.1:11434/v1"),
         QStringLiteral("qwen3:8b"), std::nullopt, true},
        {QStringLiteral("custom"), QStringLiteral("自定义"), QString(), QString(), std::nullopt},
    };
    return providers;
}

std::optional<LlmProvider> providerById(const QString& id) {
    for (const LlmProvider& p : kProviders()) {
        // The first match wins, so a second entry with the same id could never be found here.
        if (p.id == id)
            return p;
    }
    // An unknown id, "OpenAI" instead of "openai" for example, ends here, so callers must check
    // the result before using it.
    return std::nullopt;
}

} // namespace tavi
