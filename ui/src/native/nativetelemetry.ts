// Usage reports from the main window: the endpoint chosen from the application's information,
// every batch handed to the back end's "corvane_post" (the page itself may not reach other
// sites), and every attempt written to the application log.
import { POST_TIMEOUT_MS, startTelemetry, type Env, type Post } from "../telemetry.js";

export type Invoke = (command: string, args?: Record<string, unknown>) => Promise<any>;

export interface Origins {
  production: string;
  development: string;
}

const log = (invoke: Invoke, line: string) => invoke("hub_log", { line }).catch(() => {});

export function viaApp(invoke: Invoke): Post {
  return async (url, init) => {
    const answer = await invoke("corvane_post", {
      url,
      body: typeof init.body === "string" ? init.body : "",
      timeoutMs: POST_TIMEOUT_MS,
    });
    if (answer && typeof answer === "object" && "failed" in answer) {
      const failed = String(answer.failed);
      void log(invoke, `telemetry failed: ${failed}`);
      throw new Error(failed);
    }
    void log(invoke, `telemetry sent: HTTP ${answer?.status}`);
    return answer;
  };
}

// Starts the reports; the application's information is kept for the context snapshot. Fails
// when "app_info" fails.
export async function startNativeTelemetry(invoke: Invoke, origins: Origins, env: Env = {}): Promise<{ excel: string }> {
  const info = await invoke("app_info", {});
  const version = `mac-${info?.version ?? ""}`;
  const origin = info?.release === true ? origins.production : origins.development;
  startTelemetry(origin, version, viaApp(invoke), env);
  void log(invoke, `telemetry started: ${version} → ${origin}`);
  return { excel: typeof info?.excel === "string" ? info.excel : "" };
}
