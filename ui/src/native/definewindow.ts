// The define-assumption window's binding: Excel's decimal mark, the view, and the protocol
// client on "define_send". A view that fails to build says so on the page.
import "../kit.js";
import { mountAssumption } from "../defineview.js";
import type { AssumptionForm } from "../defineform.js";
import { $, safeMessage } from "../dom.js";
import { useDecimalMark } from "../numberlocale.js";
import { connectNative, invoke } from "./client.js";

const mark = await invoke<string>("excel_decimal_separator").catch(() => null);
useDecimalMark(mark);
try {
  let send: (action: { what: string; [key: string]: unknown }) => unknown = () => undefined;
  const view = mountAssumption((action) => send(action));
  send = connectNative<AssumptionForm>("define_send", view);
} catch (failure) {
  $("error").textContent = `This form failed to start: ${safeMessage(failure)}`;
}
