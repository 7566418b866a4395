// The names of the workbooks the Results page writes: the report's worksheet, and the data
// workbook the back end lays out itself.
export const OUTPUT_SHEETS = Object.freeze({ report: "MC Report", extract: "MC Data" });
