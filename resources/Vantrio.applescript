-- Vantrio's helper for Excel: the add-in calls it with the application's path and one request
-- ("verb|folder|arg") and reads the one answer line the command line prints.
on run argv
	set program to item 1 of argv
	set request to item 2 of argv
	try
		return do shell script (quoted form of program) & " cli " & (quoted form of request)
	on error message
		return "error=" & message
	end try
end run
