// The forecast window's binding: Excel's decimal mark first, then the view, connected to its
// back end (which answers "ready" with the form).
import { useDecimalMark } from "../numberlocale.js";
import { mountForecast } from "../forecastview.js";
import type { Send } from "../windowprotocol.js";
import { connectNative, invoke } from "./client.js";

async function start() {
  useDecimalMark(await invoke<unknown>("excel_decimal_separator").catch(() => undefined));
  let send: Send | undefined;
  const view = mountForecast((action) => send?.(action));
  send = connectNative("forecast_send", view);
}

void start();
